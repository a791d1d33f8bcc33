// A simulator on a loopback address of its own (127.0.7.N with port 1600
// free), with an account whose password only this test knows.
#pragma once

#include "bitmap_file.h"
#include "sim/simulator.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::test {

struct SimHost {
    static constexpr const char* kUser = "operator";
    std::string password;
    std::unique_ptr<tarn::sim::Simulator> sim;

    // Starts at once; configure() may change the configuration first.
    explicit SimHost(const std::function<void(tarn::sim::SimulatorConfig&)>& configure = {});
    const std::string& address() const { return sim->address(); }
    // "TARN_PASSWORD=..." for the tarn process.
    std::string password_env() const { return "TARN_PASSWORD=" + password; }
};

// A loopback address on which nothing listens at port 1600: its port is
// bound without listening, so connections are refused and no other test can
// start a device there meanwhile.
class RefusingAddress {
  public:
    RefusingAddress();
    ~RefusingAddress();
    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;
    const std::string& address() const { return address_; }

  private:
    std::string address_;
    int fd_ = -1;
};

// Checks the simulator's eight colour bars (white, yellow, cyan, green,
// magenta, red, blue, black, in the top two thirds of its pictures) at the
// middle of each bar, in a picture shown at x0, y0 with size w x h.
void expect_colour_bars(const tarn::front::RgbPicture& pic, int x0, int y0, int w, int h);

// ffprobe's count of decodable video frames and the codec name, or {-1, ""}.
std::pair<long, std::string> ffprobe_frames(const std::string& path);

}  // namespace tarn::test
