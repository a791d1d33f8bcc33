#include "sim_host.h"

#include "support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace tarn::test {
namespace {

std::vector<int> shuffled_hosts() {
    std::vector<int> hosts;
    for (int n = 2; n < 255; ++n)
        hosts.push_back(n);
    std::random_device rd;
    std::shuffle(hosts.begin(), hosts.end(), std::mt19937(rd()));
    return hosts;
}

// Letters and a hyphen only, with no space to split a USERLOGIN line. Being random, it turns up in
// a command's output only if it was leaked.
std::string random_password() {
    std::random_device rd;
    std::string p = "pw-";
    for (int i = 0; i < 12; ++i)
        p.push_back(static_cast<char>('a' + rd() % 26));
    return p;
}

}  // namespace

SimHost::SimHost(const std::function<void(tarn::sim::SimulatorConfig&)>& configure)
    : password(random_password()) {
    for (int n : shuffled_hosts()) {
        tarn::sim::SimulatorConfig config;
        config.address = "127.0.7." + std::to_string(n);
        config.demo_account = false;
        config.accounts.push_back({kUser, password, 0});
        config.accounts.push_back({"watcher", password, 2});
        // Runs last so that it can override the defaults, and once for each address tried, so it
        // must bear being called again.
        if (configure)
            configure(config);
        auto candidate = std::make_unique<tarn::sim::Simulator>(config);
        try {
            candidate->start();
        } catch (const std::exception&) {
            continue;  // another test holds this address
        }
        sim = std::move(candidate);
        return;
    }
    throw std::runtime_error("no free loopback address for a simulator");
}

RefusingAddress::RefusingAddress() {
    for (int n : shuffled_hosts()) {
        std::string addr = "127.0.7." + std::to_string(n);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(1600);
        inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        // Bound but never put into listening: connections are refused, and no simulator can take
        // the address meanwhile.
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            address_ = addr;
            fd_ = fd;
            return;
        }
        close(fd);
    }
    throw std::runtime_error("no unused loopback address");
}

RefusingAddress::~RefusingAddress() {
    if (fd_ >= 0)
        close(fd_);
}

void expect_colour_bars(const tarn::front::RgbPicture& pic, int x0, int y0, int w, int h) {
    static constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                               0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    ASSERT_LE(x0 + w, pic.width);
    ASSERT_LE(y0 + h, pic.height);
    for (int i = 0; i < 8; ++i) {
        // The middle of bar i: with w = 352 each bar is 44 wide, so x runs from 22 to 330 in steps
        // of 44, well away from the blurred edges.
        int x = x0 + (2 * i + 1) * w / 16;
        int y = y0 + h / 3;
        std::uint32_t got = pic.rgb_at(x, y);
        for (int shift : {16, 8, 0}) {
            int want = static_cast<int>((kBars[i] >> shift) & 0xFF);
            int have = static_cast<int>((got >> shift) & 0xFF);
            // The margin leaves room for lossy coding and for 16-bit surfaces.
            EXPECT_NEAR(have, want, 48) << "bar " << i << " at " << x << "," << y;
        }
    }
}

std::pair<long, std::string> ffprobe_frames(const std::string& path) {
    // -count_frames decodes the stream, so the number is what can be read and not what a header
    // claims. The output looks like "mjpeg,48".
    auto r = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path},
                 {}, 60);
    if (r.status != 0)
        return {-1, r.err};
    auto comma = r.out.find(',');
    if (comma == std::string::npos)
        return {-1, r.out};
    return {std::stol(r.out.substr(comma + 1)), r.out.substr(0, comma)};
}

}  // namespace tarn::test
