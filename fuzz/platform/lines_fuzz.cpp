// The reading archive's line reader over bytes that arrive in arbitrary
// pieces: the first input byte seeds the piece sizes. Every line must come
// out as the text between line feeds (one CR before each LF dropped), and
// the buffer-empty test must agree with what is left.
#include <platform/archive.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarn::platform;

class PieceFile : public CFile {
  public:
    PieceFile(std::string data, std::uint8_t seed) : data_(std::move(data)), seed_(seed | 1) {}
    unsigned Read(void* buffer, unsigned count) override {
        if (pos_ >= data_.size())
            return 0;
        seed_ = static_cast<std::uint8_t>(seed_ * 73 + 41);
        std::size_t n = 1 + seed_ % 37;
        n = std::min({n, static_cast<std::size_t>(count), data_.size() - pos_});
        data_.copy(static_cast<char*>(buffer), n, pos_);
        pos_ += n;
        return static_cast<unsigned>(n);
    }

  private:
    std::string data_;
    std::size_t pos_ = 0;
    std::uint8_t seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // What the lines must be.
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = bytes.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        expected.push_back(line);
    }
    if (start < bytes.size())
        expected.push_back(bytes.substr(start));

    PieceFile file(bytes, data[0]);
    CArchive in(&file, CArchive::load, 16);  // a small buffer: lines cross refills
    std::string line;
    for (const std::string& want : expected) {
        if (!in.ReadString(line) || line != want)
            std::abort();
    }
    if (in.ReadString(line) || !line.empty() || !in.IsBufferEmpty())
        std::abort();
    return 0;
}
