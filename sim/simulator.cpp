/*
 * Listens for command connections and turns each accepted one into a Session, while a second
 * thread plays the configured status scenario. Both threads run until stop() sets `stopping`.
 * Sessions stay in the list after they end, so their ids and final state can still be queried, and
 * sessions_mutex guards that list and the faults set ahead of time. The remaining calls pass
 * straight through to the shared device and record.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim/session.h"
#include "sim/shared_state.h"
#include "sim/socket_io.h"

namespace tarn::sim {

struct Simulator::Impl {
    explicit Impl(SimulatorConfig cfg) : shared(cfg) {}

    SharedState shared;
    Fd listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    bool started = false;
    std::thread acceptor;
    std::thread scenario;

    mutable std::mutex sessions_mutex;
    std::vector<std::unique_ptr<Session>> sessions;
    std::map<int, FaultConfig> pending_faults;  // for sessions not connected yet

    void accept_loop();
    void scenario_loop();
    // Call with sessions_mutex held. The pointer stays valid afterwards, since sessions are not
    // removed from the list while the simulator exists.
    Session* find(int id) const {
        for (const auto& s : sessions) {
            if (s->session_id() == id) {
                return s.get();
            }
        }
        return nullptr;
    }
};

void Simulator::Impl::accept_loop() {
    while (!stopping) {
        // Waits outside the lock, for up to 100 ms, so queries are not held up and `stopping` is
        // noticed soon.
        Fd conn = accept_within(listener.get(), 100);
        std::lock_guard lock(sessions_mutex);
        for (auto& s : sessions) {
            s->join(false);  // reap threads that have ended
        }
        if (!conn) {
            continue;
        }
        std::size_t open = 0;
        for (auto& s : sessions) {
            // Ended sessions remain in the list but do not count towards the limit.
            open += s->finished() ? 0 : 1;
        }
        if (open >= shared.config.max_sessions) {
            shared.record.note(0, "too many sessions: connection closed");
            continue;  // `conn` closes here
        }
        // The list never shrinks, so ids run 1, 2, 3 without reuse. A connection turned away above
        // uses up no id.
        int id = static_cast<int>(sessions.size()) + 1;
        auto session = std::make_unique<Session>(id, std::move(conn), shared);
        // Applied before start(), so that even the first line received meets these faults.
        if (auto it = pending_faults.find(id); it != pending_faults.end()) {
            session->set_faults(it->second);
        }
        session->start();
        sessions.push_back(std::move(session));
    }
}

// Takes the steps in list order and stops at the first whose time has not come, so a step never
// runs before those listed ahead of it. The time is the offset plus whole loops: 3 s in cycle 2 of
// a 60-second loop is 123 s.
void Simulator::Impl::scenario_loop() {
    const Scenario& sc = shared.config.scenario;
    std::size_t next = 0;
    long long cycle = 0;
    while (!stopping) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - shared.epoch);
        while (next < sc.steps.size()) {
            auto when = sc.steps[next].at + sc.loop * cycle;
            if (when > elapsed) {
                break;
            }
            if (sc.steps[next].change) {
                shared.device.update_status(sc.steps[next].change);
            }
            ++next;
            // Wrapping inside the inner loop lets a late thread run the steps it missed in one go.
            // With no loop, `next` stays at the end and nothing more is applied.
            if (next == sc.steps.size() && sc.loop.count() > 0) {
                next = 0;
                ++cycle;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Simulator::Simulator(SimulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() {
    stop();
}

// The checks come before the socket is opened and `started` is set, so a call that throws leaves
// nothing running and may be repeated. `started` stays set after stop(), so a stopped simulator
// cannot be started again.
void Simulator::start() {
    if (impl_->started) {
        return;
    }
    // The simulator serves the loopback network only.
    if (impl_->shared.config.address.rfind("127.", 0) != 0) {
        throw std::system_error(
            EADDRNOTAVAIL, std::generic_category(),
            "the simulator listens on loopback addresses (127.0.0.0/8) only, not " +
                impl_->shared.config.address);
    }
    for (const CameraConfig& c : impl_->shared.config.cameras) {
        const bool mpeg = c.kind == PictureKind::mpeg1;
        if (c.number < 1 || c.number > 16 || c.frames_per_second < 1 ||
            c.frames_per_second > 1000 || c.width < 16 || c.height < 16 || c.width > 4096 ||
            c.height > 4096 ||
            (mpeg && (c.width > 352 || c.height > 288 || c.width % 2 != 0 || c.height % 2 != 0))) {
            throw std::invalid_argument("camera " + std::to_string(c.number) +
                                        ": number 1-16, 1-1000 pictures a second, 16x16 to "
                                        "4096x4096 (MPEG-1: even, at most 352x288)");
        }
    }
    impl_->listener =
        listen_tcp(impl_->shared.config.address, impl_->shared.config.command_port, impl_->port);
    impl_->started = true;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    if (!impl_->shared.config.scenario.steps.empty()) {
        impl_->scenario = std::thread([this] { impl_->scenario_loop(); });
    }
}

void Simulator::stop() {
    // The exchange lets one caller do the shutdown; another returns at once, even if the first is
    // still at work.
    if (!impl_->started || impl_->stopping.exchange(true)) {
        return;
    }
    // The acceptor is joined before the lock is taken, because it needs sessions_mutex to finish
    // its pass. After that no session can be added.
    if (impl_->acceptor.joinable()) {
        impl_->acceptor.join();
    }
    if (impl_->scenario.joinable()) {
        impl_->scenario.join();
    }
    impl_->listener.reset();
    std::lock_guard lock(impl_->sessions_mutex);
    // All sessions are told to stop before the first is waited for, so they wind down side by
    // side.
    for (auto& s : impl_->sessions) {
        s->request_stop();
    }
    for (auto& s : impl_->sessions) {
        s->join(true);
    }
}

const std::string& Simulator::address() const {
    return impl_->shared.config.address;
}
std::uint16_t Simulator::command_port() const {
    return impl_->port;
}

void Simulator::set_faults(const FaultConfig& faults) {
    impl_->shared.set_faults(faults);
}

void Simulator::set_session_faults(int session, const FaultConfig& faults) {
    std::lock_guard lock(impl_->sessions_mutex);
    if (Session* s = impl_->find(session)) {
        s->set_faults(faults);
    } else {
        // Kept under the id until a session with that number connects. Setting it again replaces
        // the earlier value.
        impl_->pending_faults[session] = faults;
    }
}

void Simulator::update_status(const std::function<void(DeviceStatus&)>& change) {
    impl_->shared.device.update_status(change);
}
DeviceStatus Simulator::status() const {
    return impl_->shared.device.status();
}
std::string Simulator::caption(int camera) const {
    return impl_->shared.device.caption(camera);
}
DeviceTime Simulator::device_time() const {
    return impl_->shared.device.now();
}
int Simulator::alarm_output_state() const {
    return impl_->shared.device.alarm_output_state();
}
std::vector<PtzCommand> Simulator::ptz_commands() const {
    return impl_->shared.device.ptz_commands();
}
int Simulator::reset_count() const {
    return impl_->shared.device.reset_count();
}

// Takes sessions_mutex first and each session's own mutex inside info(); keep that order in new
// code to avoid a deadlock.
std::vector<SessionInfo> Simulator::sessions() const {
    std::lock_guard lock(impl_->sessions_mutex);
    std::vector<SessionInfo> out;
    for (const auto& s : impl_->sessions) {
        out.push_back(s->info());
    }
    return out;
}

std::string Simulator::received_bytes(int session) const {
    return impl_->shared.record.bytes(session);
}
std::vector<ReceivedLine> Simulator::received_lines() const {
    return impl_->shared.record.lines();
}
std::optional<ReceivedLine> Simulator::wait_for_line(
    const std::function<bool(const ReceivedLine&)>& match,
    std::chrono::milliseconds timeout) const {
    return impl_->shared.record.wait_for(match, timeout);
}

// Tests a fresh snapshot about every 5 ms. `done` runs at least once, even with a zero timeout,
// and with no lock held, so it may call the simulator itself.
bool Simulator::wait_for_sessions(const std::function<bool(const std::vector<SessionInfo>&)>& done,
                                  std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(sessions())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tarn::sim
