// Watches the largest single allocation made through operator new while a
// scope runs, on any thread: what a hostile peer or file can make the kit
// ask for in one go.
#pragma once

#include <cstddef>

namespace tarn::reliability {

class AllocationWatch {
  public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    std::size_t largest() const;
};

}  // namespace tarn::reliability
