// What the device control's command path costs on top of the network: one
// GETTAGOFCAMERA request and its reply through CControlCtrl (gate, CMsg,
// archives, reply handler, cache) against the same request and reply on a
// bare blocking socket, both talking to the simulator over loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "control/control_ctrl.h"
#include "sim/simulator.h"

namespace {

// The control dials port 1600; an address from the process id keeps runs
// in other checkouts out of the way.
const std::string kAddress = "127." + std::to_string(10 + (::getpid() / 256) % 240) + "." +
                             std::to_string(::getpid() % 256) + ".99";

tarn::sim::Simulator& Device() {
    static tarn::sim::Simulator* device = [] {
        tarn::sim::SimulatorConfig config;
        config.address = kAddress;
        auto* sim = new tarn::sim::Simulator(config);
        sim->start();
        return sim;
    }();
    return *device;
}

void BM_ControlGetCaption(benchmark::State& state) {
    Device();
    tarn::control::CControlCtrl ctrl;
    ctrl.SetUserName(tarn::sim::kDefaultDemoUser);
    ctrl.SetPassWord(tarn::sim::kDefaultDemoPassword);
    if (!ctrl.SetServerIP(kAddress)) {
        state.SkipWithError("cannot log in to the simulator");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctrl.GetCaption(1));
    }
    ctrl.Close();
}
BENCHMARK(BM_ControlGetCaption)->UseRealTime();

void BM_BareSocketGetCaption(benchmark::State& state) {
    Device();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1600);
    ::inet_pton(AF_INET, kAddress.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        state.SkipWithError("cannot connect to the simulator");
        ::close(fd);
        return;
    }
    std::string pending;
    auto exchange = [fd, &pending](const std::string& line) {
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::size_t end;
        char buffer[4096];
        while ((end = pending.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return std::string();
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply = pending.substr(0, end);
        pending.erase(0, end + 1);
        return reply;
    };
    exchange("START\n");
    exchange(std::string("USERLOGIN ") + tarn::sim::kDefaultDemoUser + " " +
             tarn::sim::kDefaultDemoPassword + "\n");
    for (auto _ : state) {
        benchmark::DoNotOptimize(exchange("GETTAGOFCAMERA 1\n"));
    }
    exchange("END\n");
    ::close(fd);
}
BENCHMARK(BM_BareSocketGetCaption)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
