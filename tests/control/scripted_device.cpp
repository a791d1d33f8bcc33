/*
 * Plays the device end of the protocol on real sockets, so that tests can drive the control
 * unchanged. The constructor opens a command and a data listener and then starts one thread, which
 * accepts connections, records what arrives, cuts it into lines and sends back what the script
 * returns. Tests read the record from their own thread, under a mutex. StandardAnswer is a
 * ready-made reply source for scripts, fed from a DeviceState.
 */
#include "scripted_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tarn::control::testing {
namespace {

// Returns a listening socket that the caller must close, or throws. Port 0 lets the system pick a
// free port; the port really in use is stored in *bound.
int Listen(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket");
    }
    // Allows the port to be bound again while old connections from an earlier run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return fd;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a signal that would end the test process; the rest of the answer
// is then dropped.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

ScriptedDevice::ScriptedDevice(const std::string& address, std::uint16_t port, Script script)
    : m_script(std::move(script)) {
    // Both listeners are open before the thread starts, so clients can connect as soon as the
    // constructor returns, even before the first accept.
    m_listen = Listen(address, port, &m_port);
    m_dataListen = Listen(address, 0, &m_dataPort);
    m_thread = std::thread([this] { Run(); });
}

ScriptedDevice::~ScriptedDevice() {
    // The thread is joined before the listeners are closed, because it still polls them.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
    ::close(m_dataListen);
}

std::string ScriptedDevice::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedDevice::line_times() const {
    std::lock_guard lock(m_mutex);
    return m_lineTimes;
}

// pred runs with m_mutex held, so it must not call received() or line_times(), which would lock it
// again.
bool ScriptedDevice::wait_for(const std::function<bool(const std::string&)>& pred,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return pred(m_received); });
}

// One thread serves everything: the listeners, the open command connections
// (one line at a time) and the data connections (only to see them close).
void ScriptedDevice::Run() {
    struct Conn {
        int fd;
        bool data;
        std::string pending;
        bool mute = false;
    };
    std::vector<Conn> conns;
    while (!m_stop) {
        // Slots 0 and 1 are the listeners, so connection k sits in slot k + 2.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_dataListen, POLLIN, 0}};
        for (const auto& c : conns) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        // The 20 ms limit bounds how long an idle device takes to notice m_stop.
        if (::poll(fds.data(), fds.size(), 20) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                conns.push_back({fd, false, {}, false});
                ++m_commandConnections;
            }
        }
        // Data connections are accepted before command input is read in the same pass, so one made
        // ahead of a command line is counted by the time the script sees that line.
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept(m_dataListen, nullptr, nullptr);
            if (fd >= 0) {
                conns.push_back({fd, true, {}, false});
                ++m_dataConnections;
            }
        }
        // Runs over fds, not conns: connections accepted in this pass have no poll result yet and
        // wait for the next one.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Conn& c = conns[i - 2];
            char buf[4096];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (c.data) {
                    ++m_dataClosed;
                }
                ::close(c.fd);
                // Only marked here; erasing at once would shift the slots still to be visited.
                c.fd = -1;
                continue;
            }
            if (c.data) {
                continue;
            }
            {
                // Recorded before the script answers, so a client that has its reply will find its
                // own line in received().
                std::lock_guard lock(m_mutex);
                m_received.append(buf, static_cast<std::size_t>(n));
            }
            m_changed.notify_all();
            c.pending.append(buf, static_cast<std::size_t>(n));
            std::size_t eol;
            // One read can bring half a line or several. Complete lines are handled in order and
            // the remainder waits in pending.
            while (c.fd >= 0 && (eol = c.pending.find('\n')) != std::string::npos) {
                const std::string line = c.pending.substr(0, eol);
                c.pending.erase(0, eol + 1);
                {
                    std::lock_guard lock(m_mutex);
                    m_lineTimes.push_back(std::chrono::steady_clock::now());
                }
                if (c.mute) {
                    continue;
                }
                // Called without m_mutex held, so a script may query the device. It blocks the
                // single thread, and so does the gap below.
                const Answer answer = m_script(line);
                for (std::size_t s = 0; s < answer.segments.size(); ++s) {
                    if (s > 0 && answer.gap.count() > 0) {
                        std::this_thread::sleep_for(answer.gap);
                    }
                    SendAll(c.fd, answer.segments[s]);
                }
                if (answer.close) {
                    ::shutdown(c.fd, SHUT_WR);
                    // Only the sending side is shut: the client sees the end of the stream, while
                    // later lines are still read and recorded but not answered.
                    c.mute = true;
                }
            }
        }
        std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (const auto& c : conns) {
        ::close(c.fd);
    }
}

std::string StandardAnswer(const std::string& line, const DeviceState& state,
                           std::uint16_t data_port) {
    // Matches at the start of the line only. Queries without arguments are compared whole instead,
    // so extra text after them falls through to the OK reply.
    auto is = [&](const char* keyword) { return line.rfind(keyword, 0) == 0; };
    if (line == "START") {
        return "ACKSTART " + std::to_string(data_port) + "\n";
    }
    if (is("USERLOGIN ")) {
        return "ACKUSERLOGIN " + std::to_string(state.login_level) + "\n";
    }
    if (line == "PTZSTATUS") {
        return state.ptz + "\n";
    }
    if (line == "GETALARMOUTSTATE") {
        return state.alarm + "\n";
    }
    if (line == "GETFRAMESTATUS") {
        return state.frame + "\n";
    }
    if (line == "GETHDDPERCENT") {
        return state.hdd_percent + "\n";
    }
    if (line == "CHECKHDDSTATE") {
        return state.hdd_state + "\n";
    }
    // The camera number is ignored; the same caption is given for all cameras.
    if (is("GETTAGOFCAMERA")) {
        return state.caption + "\n";
    }
    if (line == "GETTIME") {
        return state.time + "\n";
    }
    // Other commands are echoed, for example "OK SETALARMOUT 3 1".
    return "OK " + line + "\n";
}

}  // namespace tarn::control::testing
