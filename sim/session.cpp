/*
 * Runs one client's session on two threads. The command thread cuts received bytes into lines and
 * passes them to handle_command, which calls back into the session to open a frame port or switch
 * a camera's stream. Those calls leave a listener and a set of live cameras under mutex_; the
 * frame thread picks them up at the start of each pass, accepts connections and sends pictures as
 * they fall due. Both threads watch stop_ and set a done flag as their last act, which join(false)
 * and finished() rely on.
 */
#include "sim/session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "sim/frame_header.h"
#include "sim/line_reader.h"

namespace tarn::sim {

namespace {
using Clock = std::chrono::steady_clock;

// A frame connection announced by START but never connected is given up
// this long after the command connection closed.
constexpr auto kFrameGrace = std::chrono::seconds(2);
// Frame connections a session keeps open at once; further ones are closed.
constexpr std::size_t kMaxFrameConnections = 8;

// The state must not be zero: shifts and XORs would keep it at zero for good. Only the returned
// value is multiplied, not the stored state.
std::uint64_t next_random(std::uint64_t& state) {
    // xorshift64*: cheap, deterministic per session.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
}
}  // namespace

// Mixing the id into the seed gives sessions different random bytes that repeat from run to run.
// No int id can cancel the constant, so the state never starts at zero.
Session::Session(int id, Fd command, SharedState& shared)
    : id_(id),
      shared_(shared),
      command_(std::move(command)),
      random_state_(0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(id)) {}

Session::~Session() {
    request_stop();
    join(true);
}

void Session::start() {
    shared_.record.note(id_, "command connection opened");
    command_thread_ = std::thread([this] {
        command_loop();
        command_done_ = true;
    });
}

void Session::request_stop() {
    stop_ = true;
}

// Without `wait` it joins only threads whose done flag is set, so it does not hold up the caller.
// With `wait`, call request_stop() first, or it blocks until the peer hangs up. The command thread
// goes first because it is the one that starts the frame thread; once it is joined, `started` is
// final.
void Session::join(bool wait) {
    if (command_thread_.joinable() && (wait || command_done_)) {
        command_thread_.join();
    }
    bool started;
    {
        // Held only to read the flag. frame_loop() takes mutex_ as well, so joining under the lock
        // would deadlock.
        std::lock_guard lock(mutex_);
        started = frame_thread_started_;
    }
    if (started && frame_thread_.joinable() && (wait || frame_done_)) {
        frame_thread_.join();
    }
}

bool Session::finished() const {
    std::lock_guard lock(mutex_);
    return command_done_ && (!frame_thread_started_ || frame_done_);
}

void Session::set_faults(const FaultConfig& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

// A session's own settings replace the global ones as a whole, not field by field. Callers take a
// copy for each line or frame, so a change takes effect in the middle of a session.
FaultConfig Session::faults() const {
    {
        std::lock_guard lock(mutex_);
        if (faults_) {
            return *faults_;
        }
    }
    return shared_.faults();
}

SessionInfo Session::info() const {
    std::lock_guard lock(mutex_);
    SessionInfo s;
    s.id = id_;
    s.command_open = command_open_;
    s.login_level = login_level_;
    s.frame_port = frame_port_;
    s.frame_connections = frame_connections_;
    s.live_cameras.assign(live_.begin(), live_.end());
    s.frames_sent = frames_sent_;
    return s;
}

int Session::login_level() const {
    std::lock_guard lock(mutex_);
    return login_level_;
}

void Session::set_login_level(int level) {
    std::lock_guard lock(mutex_);
    login_level_ = level;
}

// The sockets are opened before mutex_ is taken, and a failure is noted and returned as nullopt
// with the earlier port left as it was. On success one of `listener` and `refuser` holds a socket
// and the other is empty, so the moves below also clear what an earlier START left behind.
std::optional<std::uint16_t> Session::open_frame_port() {
    FaultConfig f = faults();
    if (f.start_without_ackstart) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    Fd listener;
    Fd refuser;
    try {
        if (f.frame_accept == FrameAccept::refuse) {
            refuser = bind_without_listening(shared_.config.address, port);
        } else {
            listener = listen_tcp(shared_.config.address, 0, port, 8);
        }
    } catch (const std::exception& e) {
        shared_.record.note(id_, std::string("cannot open a frame port: ") + e.what());
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    frame_port_ = port;
    refuser_ = std::move(refuser);
    new_listener_ = std::move(listener);
    accepting_ = f.frame_accept == FrameAccept::normal;
    // One frame thread serves the whole session; a later START only hands it a new listener. Its
    // loop ends by itself only after the command connection has closed, when no further START can
    // come.
    if (!frame_thread_started_ && !stop_) {
        frame_thread_started_ = true;
        frame_thread_ = std::thread([this] {
            frame_loop();
            frame_done_ = true;
        });
    }
    return port;
}

void Session::set_live(int camera, bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
        live_.insert(camera);
    } else {
        live_.erase(camera);
    }
}

// Stops the streams only; the frame port and its open connections stay.
void Session::end_session() {
    std::lock_guard lock(mutex_);
    live_.clear();
}

void Session::pause_ms(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && Clock::now() < until) {
        auto left = until - Clock::now();
        // Sleeping in slices of at most 20 ms lets a stop request cut a long delay short.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

std::string Session::garbage_line() {
    // Gives 8 to 40 bytes, as the remainder runs from 0 to 32.
    std::size_t size = 8 + next_random(random_state_) % 33;
    std::string line;
    while (line.size() < size) {
        auto c = static_cast<char>(next_random(random_state_) & 0xFF);
        // A CR or LF inside the text could end the line early for the reader, so those bytes are
        // drawn again.
        if (c != '\n' && c != '\r') {
            line += c;
        }
    }
    return line;
}

std::vector<std::uint8_t> Session::junk(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(next_random(random_state_) >> 56);
    }
    return bytes;
}

bool Session::answer(const std::string& reply, const FaultConfig& f) {
    if (f.reply_delay_ms > 0) {
        pause_ms(f.reply_delay_ms);
    }
    std::string line = reply + "\n";
    // A negative setting becomes 0 here; cast directly to size_t it would turn into a huge piece
    // size.
    auto piece = static_cast<std::size_t>(std::max(0, f.split_reply_bytes));
    return send_all(command_.get(), line.data(), line.size(), stop_, piece, f.split_pause_us);
}

void Session::command_loop() {
    // Every reply and every piece of a split one leaves at once.
    set_no_delay(command_.get());
    LineReader reader;
    int lines = 0;
    char buffer[4096];
    bool open = true;
    while (open && !stop_) {
        // The 100 ms limit is what lets an idle connection notice stop_.
        if (!readable_within(command_.get(), 100)) {
            continue;
        }
        ssize_t n = ::recv(command_.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;  // the peer closed its side, or an error
        }
        shared_.record.add_bytes(id_, buffer, static_cast<std::size_t>(n));
        reader.feed(buffer, static_cast<std::size_t>(n));
        // One recv may bring several lines or only part of one, so this drains the complete lines
        // and leaves the rest in the reader.
        while (open) {
            std::optional<LineReader::Line> line = reader.next();
            if (!line) {
                break;
            }
            shared_.record.add_line(id_, line->text);
            ++lines;
            FaultConfig f = faults();
            if (!f.silence) {
                std::string reply;
                if (f.garbage) {
                    reply = garbage_line();
                } else if (line->overlong) {
                    reply = "ERROR line too long";
                } else {
                    reply = handle_command(line->text, shared_.device, *this);
                }
                if (!answer(reply, f)) {
                    open = false;
                }
            }
            // Lines left unanswered by `silence` count too. With a setting of 2, the second line
            // is handled and answered first, then the connection closes, and lines already
            // buffered behind it are dropped.
            if (f.close_after_lines > 0 && lines >= f.close_after_lines) {
                open = false;
            }
        }
    }
    ::shutdown(command_.get(), SHUT_RDWR);
    command_.reset();
    shared_.record.note(id_, "command connection closed");
    // Both fields change under one lock, so the frame thread never sees a closed connection
    // without its closing time, from which it measures the grace period.
    std::lock_guard lock(mutex_);
    command_open_ = false;
    command_closed_at_ = Clock::now();
}

// Sends the camera's current picture, with its header, as one buffer. `keep` is only ever cleared,
// when the send fails or the frame is cut on purpose; the caller then drops the connection.
// Without a picture nothing is sent and no sequence number is used up.
void Session::send_frame(int camera, FrameConnection& conn, bool& keep) {
    std::shared_ptr<const Picture> picture = shared_.pictures.current(camera);
    if (!picture) {
        return;
    }
    FaultConfig f = faults();
    FrameHeaderFields fields;
    fields.camera = camera;
    // The full size is announced even when the frame is cut below: for 9001 bytes of data the
    // header says 9001 and 4500 follow.
    fields.length = static_cast<std::uint32_t>(picture->data.size());
    fields.time = shared_.device.now();
    fields.frame_type = picture->frame_type;
    // Counts from 0 for each camera on each connection, unlike the picture number, which sessions
    // share.
    fields.sequence = conn.sequence[camera];
    fields.send_time_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    fields.picture_number = static_cast<std::uint32_t>(picture->number);
    auto header = write_frame_header(fields);

    std::vector<std::uint8_t> bytes;
    if (f.junk_between_frames > 0 && conn.whole_frames > 0) {
        bytes = junk(static_cast<std::size_t>(f.junk_between_frames));
    }
    bytes.insert(bytes.end(), header.begin(), header.end());
    // With close_frame_after = 3, three frames go out whole and the fourth is cut; with 0 the very
    // first is.
    const bool cut = f.close_frame_mid && conn.whole_frames == static_cast<std::uint64_t>(std::max(
                                                                   0, f.close_frame_after));
    std::size_t data_bytes = cut ? picture->data.size() / 2 : picture->data.size();
    bytes.insert(bytes.end(), picture->data.begin(),
                 picture->data.begin() + static_cast<std::ptrdiff_t>(data_bytes));

    auto piece = static_cast<std::size_t>(std::max(0, f.split_frame_bytes));
    if (!send_all(conn.fd.get(), bytes.data(), bytes.size(), stop_, piece, f.split_pause_us)) {
        keep = false;
        return;
    }
    if (cut) {
        shared_.record.note(id_, "frame connection closed in the middle of a frame");
        keep = false;
        return;
    }
    ++conn.whole_frames;
    ++conn.sequence[camera];
    std::lock_guard lock(mutex_);
    ++frames_sent_;
}

// Each pass copies the shared state under the lock, decides whether to end, brings the schedule in
// line with the live cameras, waits in poll and then sends what is due. The lock is not held while
// waiting or sending, so commands are not blocked by a slow frame reader.
void Session::frame_loop() {
    Fd listener;
    bool accepting = false;
    std::vector<FrameConnection> conns;
    std::map<int, Clock::time_point> due;  // next frame time per live camera

    while (!stop_) {
        std::set<int> live;
        bool command_open;
        Clock::time_point closed_at;
        {
            std::lock_guard lock(mutex_);
            if (new_listener_) {
                listener = std::move(new_listener_);
            }
            if (refuser_) {
                listener.reset();  // a START in refusing mode closes any earlier listener
            }
            accepting = accepting_;
            live = live_;
            command_open = command_open_;
            closed_at = command_closed_at_;
        }
        const auto now = Clock::now();
        // With commands closed and no frame connection left, the thread ends at once if one was
        // ever accepted or there is no listener; otherwise it waits out the grace period.
        // frame_connections_ is read without the lock because only this thread changes it.
        if (!command_open && conns.empty() &&
            (frame_connections_ > 0 || !listener || now - closed_at > kFrameGrace)) {
            break;
        }

        // Keep a schedule for exactly the live cameras; a new one is due now.
        for (auto it = due.begin(); it != due.end();) {
            it = live.count(it->first) ? std::next(it) : due.erase(it);
        }
        for (int camera : live) {
            // emplace leaves an existing entry alone, so a camera that stays live keeps its due
            // time.
            due.emplace(camera, now);
        }
        // At most 50 ms pass before stop_, a new listener or a changed camera set is seen. Due
        // times count only when there is a connection to send on; overdue ones would otherwise
        // make this loop spin.
        auto wake = now + std::chrono::milliseconds(50);
        if (!conns.empty()) {
            for (auto& [camera, at] : due) {
                wake = std::min(wake, at);
            }
        }

        std::vector<pollfd> polls;
        // When present, the listener is entry 0 and connections start at 1. In never_accept mode
        // it stays open but is not polled, so connects end in the kernel's queue.
        if (listener && accepting) {
            polls.push_back({listener.get(), POLLIN, 0});
        }
        for (auto& c : conns) {
            polls.push_back({c.fd.get(), POLLIN, 0});
        }
        // An overdue frame puts `wake` in the past, and a negative timeout would make poll wait
        // without limit.
        int timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()));
        int ready = ::poll(polls.data(), polls.size(), timeout);
        if (ready > 0) {
            std::size_t at = 0;
            if (listener && accepting) {
                if (polls[0].revents & POLLIN) {
                    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    if (conn && conns.size() >= kMaxFrameConnections) {
                        shared_.record.note(id_, "too many frame connections: closed");
                    } else if (conn) {
                        set_no_delay(conn.get());
                        conns.push_back(FrameConnection{std::move(conn), 0, {}});
                        shared_.record.note(id_, "frame connection accepted");
                        std::lock_guard lock(mutex_);
                        ++frame_connections_;
                    }
                }
                at = 1;
            }
            // The controls never write on a frame connection: readable means closed.
            for (std::size_t i = at; i < polls.size(); ++i) {
                if (polls[i].revents == 0) {
                    continue;
                }
                char scratch[256];
                ssize_t n = ::recv(polls[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    for (auto& c : conns) {
                        if (c.fd.get() == polls[i].fd) {
                            c.fd.reset();
                        }
                    }
                }
            }
            conns.erase(std::remove_if(conns.begin(), conns.end(),
                                       [](const FrameConnection& c) { return !c.fd; }),
                        conns.end());
        }
        if (conns.empty()) {
            continue;
        }

        // Frames go to the newest connection. When it closes, the one before it takes over and
        // continues its own sequence numbers.
        FrameConnection& target = conns.back();
        for (auto& [camera, at] : due) {
            const auto t = Clock::now();
            if (at > t) {
                continue;
            }
            bool keep = true;
            send_frame(camera, target, keep);
            CameraConfig cfg{};
            for (const CameraConfig& c : shared_.device.cameras()) {
                if (c.number == camera) {
                    cfg = c;
                }
            }
            // 25 frames a second gives 40000 microseconds. An unknown camera keeps the
            // CameraConfig defaults and is retried at that pace.
            auto period = std::chrono::microseconds(1000000 / std::max(1, cfg.frames_per_second));
            at += period;
            // At 25 a second, a frame due at 100 ms but reached at 130 ms puts the next at 140 ms,
            // so a small delay is caught up. Reached at 200 ms, 140 + 40 is already past, and the
            // next is set to 240 ms.
            if (at + period < t) {
                at = t + period;  // fell behind (a slow reader): carry on from now
            }
            if (!keep) {
                shared_.record.note(id_, "frame connection closed");
                target.fd.reset();
                conns.pop_back();
                // `target` refers to the element just removed, so the loop must not go on to
                // another camera.
                break;
            }
        }
    }
}

}  // namespace tarn::sim
