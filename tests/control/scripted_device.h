// A tiny stand-in device for the control's unit tests: listens on a loopback
// address, reads command lines and answers each as a test scripts it, down
// to how the answer is cut into TCP segments. Plain POSIX sockets on its own
// thread; every wait is bounded. What reached the wire is kept byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::control::testing {

struct Answer {
    // Sent in order, one send() each, with `gap` between them.
    std::vector<std::string> segments;
    std::chrono::milliseconds gap{0};
    // Close the device's sending side after sending (shutdown): the control
    // then reads the end of the stream; the device still reads, answering
    // nothing more.
    bool close = false;
};

class ScriptedDevice {
  public:
    using Script = std::function<Answer(const std::string& line)>;

    // Listens on address:port (port 0 picks one). Throws on failure.
    ScriptedDevice(const std::string& address, std::uint16_t port, Script script);
    ~ScriptedDevice();

    std::uint16_t port() const { return m_port; }
    // A second listener on the same address, for ACKSTART's port; counts
    // connections and notes when the peer closes them.
    std::uint16_t data_port() const { return m_dataPort; }

    // Every byte received on command connections, in order.
    std::string received() const;
    // Receive times of each complete line, in order.
    std::vector<std::chrono::steady_clock::time_point> line_times() const;
    int data_connections() const { return m_dataConnections.load(); }
    int data_closed_by_peer() const { return m_dataClosed.load(); }
    int command_connections() const { return m_commandConnections.load(); }

    // Waits (bounded) until received() satisfies pred.
    bool wait_for(const std::function<bool(const std::string&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const;

  private:
    void Run();
    void Serve(int fd);

    Script m_script;
    int m_listen = -1;
    int m_dataListen = -1;
    std::uint16_t m_port = 0;
    std::uint16_t m_dataPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_dataConnections{0};
    std::atomic<int> m_dataClosed{0};
    std::atomic<int> m_commandConnections{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    std::vector<std::chrono::steady_clock::time_point> m_lineTimes;
    std::thread m_thread;
};

// Answers every command with one line: ACKSTART <data port>, ACKUSERLOGIN
// <level>, the status replies given, and "OK <command>" for the rest.
struct DeviceState {
    int login_level = 0;
    std::string ptz = "ACKPTZSTATUS 16 3";
    std::string alarm = "ACKGETALARMOUTSTATE 4 1";
    std::string frame = "ACKGETFRAMESTATUS 0 0 0";
    std::string hdd_percent = "ACKGETHDDPERCENT 40";
    std::string hdd_state = "ACKCHECKHDDSTATE 0";
    std::string caption =
        "ACKGETTAGOFCAMERA Gate\x03"
        "2";
    std::string time = "ACKGETTIME 2002/11/28 09:05:00";
};
std::string StandardAnswer(const std::string& line, const DeviceState& state,
                           std::uint16_t data_port);

}  // namespace tarn::control::testing
