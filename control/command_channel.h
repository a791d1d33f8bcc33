// The command channel: the text conversation between a control and the
// device over one TCP connection to the device's command port. Both the
// device control and the video control keep one; each supplies its own
// login state for the sending gate, its own reply handler and its own rule
// for whether a command waits for its reply.
//
// Framing: a command is its text and one line feed; a reply ends at a line
// feed or a carriage return and line feed. Every read and the closing drain
// have the platform's time limits; a read that runs out of time is handled
// like a read failure, so a silent device never holds the container's
// thread for good.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/archive.h"
#include "platform/socket.h"
#include "platform/socket_file.h"

namespace tarn::control {

inline constexpr std::uint16_t kCommandPort = 1600;
inline constexpr int kArchiveBufferSize = 4096;

// The message object of the channel: one line out, or the lines read in.
class CMsg {
  public:
    // The name containers and tests know the class by.
    static constexpr const char* kClassName = "CMsg";

    CMsg() { Init(); }
    void Init();
    // Loading: reads one line into m_strText and appends it to m_msgList.
    // Storing: writes m_strText's bytes exactly, with no prefix or terminator.
    // Raises the platform's file error when the socket fails.
    void Serialize(platform::CArchive& ar);

    std::string m_strText;
    bool m_bClose = false;
    std::list<std::string> m_msgList;
};

// The login state the sending gate looks at.
struct GateState {
    bool connecting = false;     // m_bConnecting: START sent, ACKSTART not yet come
    bool started = false;        // m_bStarted: ACKSTART has come
    std::string_view loginLine;  // "USERLOGIN <user> <password>", current values
};

// Whether text may leave now. While connecting only texts that contain
// "START" or the login line pass; otherwise a started session passes all,
// and "START" or the login line pass anyway. Plain substring tests: every
// PTZ keyword ending in START passes before ACKSTART has come.
bool PassesGate(std::string_view text, const GateState& state);

class CCommandChannel {
  public:
    using ReplyHandler = std::function<void(const std::string& line)>;
    using SocketFactory = std::function<std::unique_ptr<platform::CSocket>()>;

    // handler receives every line read, in order; it may send commands
    // through this channel again (the login reply does). make_socket lets
    // a control use its own socket class; by default a plain CSocket.
    explicit CCommandChannel(ReplyHandler handler, SocketFactory make_socket = {});
    ~CCommandChannel();
    CCommandChannel(const CCommandChannel&) = delete;
    CCommandChannel& operator=(const CCommandChannel&) = delete;

    // Creates the socket, connects to address (dotted IPv4 or a host name)
    // at port, then makes the socket file and the reading and writing
    // archives. On failure no object remains and false is returned.
    bool Open(const std::string& address, std::uint16_t port = kCommandPort);

    // The channel is open while its reading archive is present.
    bool IsOpen() const { return m_pArchiveIn != nullptr; }
    bool HasSocket() const { return m_pSocket != nullptr; }
    // Socket, socket file and writing archive all present.
    bool CanWrite() const;

    // Steps after the gate: writes text and a line feed when the writing
    // archive is present (a failed write aborts and drops the writing side
    // only); then, when wait_for_reply and the channel is open, reads the
    // next line and every further line already received.
    void Send(std::string_view text, bool wait_for_reply);

    // Reads one line (waiting for it) and hands it to the handler. A read
    // failure or time-out discards the whole channel.
    void ReceiveReply();

    // ReceiveReply, then again while the socket is present and the reading
    // buffer still holds received bytes.
    void ReadPendingReplies();

    // Drops the writing archive, the reading archive and the socket file,
    // in this order (the first steps of closing).
    void DiscardArchives();

    // Half-closes the socket's sending side, drains what the device still
    // sends until it closes (or the drain's time limit), then drops it.
    void CloseSocket();

    // The socket, for controls that watch it for arriving data.
    platform::CSocket* Socket() const { return m_pSocket.get(); }

  private:
    void DiscardAll();

    ReplyHandler m_handler;
    SocketFactory m_makeSocket;
    std::unique_ptr<platform::CSocket> m_pSocket;
    std::unique_ptr<platform::CSocketFile> m_pFile;
    std::unique_ptr<platform::CArchive> m_pArchiveIn;
    std::unique_ptr<platform::CArchive> m_pArchiveOut;
};

// The closing of a socket both connections share: shutdown of the sending
// direction, 50-byte receives until the peer closes, an error, or the
// platform's drain time limit (for the whole drain), then the socket is
// dropped. Safe on a null pointer.
void ShutdownAndDrain(std::unique_ptr<platform::CSocket>& socket);

}  // namespace tarn::control
