// Blocking socket, socket file and archives against real loopback peers.
#include <gtest/gtest.h>
#include <platform/platform.h>

#include <atomic>
#include <chrono>

#include "loopback_peer.h"

using namespace tarn::platform;
using tarn::platform::testing::LoopbackPeer;
using namespace std::chrono_literals;

namespace {

// The four objects of a command channel, as the controls make them.
struct Channel {
    // Each object works through the one declared before it: the file uses the socket and the
    // archives use the file. Members are destroyed in reverse order, so the archives go first and
    // the socket last.
    CSocket socket;
    std::unique_ptr<CSocketFile> file;
    std::unique_ptr<CArchive> in, out;

    // Stops at the first step that fails. The archives exist only after a true result, so line and
    // the streams may be used only then.
    bool open(unsigned port, const std::string& host = "127.0.0.1") {
        if (!AfxSocketInit() || !socket.Create(0, SOCK_STREAM_TYPE, FD_ALL_EVENTS, nullptr))
            return false;
        if (!socket.Connect(host, port))
            return false;
        file = std::make_unique<CSocketFile>(&socket);
        in = std::make_unique<CArchive>(file.get(), CArchive::load, 4096);
        out = std::make_unique<CArchive>(file.get(), CArchive::store, 4096);
        return true;
    }
    // Drops the result of ReadString, so the end of the input looks the same as an empty line.
    // Tests that must tell them apart call ReadString themselves.
    std::string line() {
        std::string s;
        in->ReadString(s);
        return s;
    }
};

TEST(Channel, LinesAsTheyArrive) {
    // Each case: what the peer sends, in segments with pauses between them,
    // and the lines a reader gets, with whether the reading buffer is empty
    // after each line.
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::vector<std::pair<std::string, bool>> lines;
    };
    // With "ONE\nTWO\n" in one segment, TWO is already buffered after ONE is read, hence false,
    // and nothing is left after TWO. A CR is removed only directly before the LF, even when the
    // two arrive separately.
    const Case cases[] = {
        {"split over segments", {"ACKST", "ART 1601\n"}, {{"ACKSTART 1601", true}}},
        {"two in one segment", {"ONE\nTWO\n"}, {{"ONE", false}, {"TWO", true}}},
        {"cr lf", {"REPLY\r\n"}, {{"REPLY", true}}},
        {"cr and lf in two segments", {"REPLY\r", "\n"}, {{"REPLY", true}}},
        {"lone cr stays", {"A\rB\n"}, {{"A\rB", true}}},
        {"empty line", {"\nX\n"}, {{"", false}, {"X", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer([&](int fd) {
            for (auto& s : c.segments) {
                LoopbackPeer::send_text(fd, s);
                // The pause makes it likely that the segments reach the reader separately instead
                // of being joined on the way.
                LoopbackPeer::pause(40);
            }
            // Keeps the connection open, so the lines end because of their LF and not because the
            // peer closed.
            LoopbackPeer::read_until_eof(fd, 2000);
        });
        Channel ch;
        ASSERT_TRUE(ch.open(peer.port()));
        for (auto& [text, empty_after] : c.lines) {
            EXPECT_EQ(ch.line(), text);
            EXPECT_EQ(ch.in->IsBufferEmpty(), empty_after);
        }
        // Ends the peer's read_until_eof now instead of at its time limit.
        ch.socket.ShutDown();
    }
}

TEST(Channel, PeerClosesGivesUnfinishedLineThenEmptyLinesAtOnce) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::send_text(fd, "PARTIAL"); });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port()));
    peer.join();
    std::string s;
    // Text without an LF still counts as a line when the peer closes. Only the next call, with
    // nothing left to read, returns false and clears the string.
    EXPECT_TRUE(ch.in->ReadString(s));
    EXPECT_EQ(s, "PARTIAL");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ch.in->ReadString(s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(ch.in->ReadString(s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // no waiting for the time limit
}

TEST(Channel, ALineThatNeverEndsIsAFileErrorNotAHang) {
    LoopbackPeer peer([](int fd) {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 20; ++i)
            LoopbackPeer::send_text(fd, chunk);  // 1.25 MiB, no LF
        LoopbackPeer::read_until_eof(fd, 3000);
    });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port()));
    std::string s;
    // Twenty chunks of 65536 bytes make 1310720 bytes without a line end. ReadString has to give
    // up with an exception instead of collecting them without limit.
    EXPECT_THROW(ch.in->ReadString(s), CFileException);
    ch.socket.Close();  // the peer may still be sending: let its writes fail
}

TEST(Channel, SilentPeerHitsReadTimeLimitAsFileError) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::read_until_eof(fd, 3000); });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port()));
    // The read limit of 150 ms is far below the 3000 for which the peer stays connected, so the
    // read ends by timeout and not by a close.
    ch.socket.SetTimeLimits(1000ms, 150ms, 1000ms);
    std::string s;
    try {
        ch.in->ReadString(s);
        FAIL() << "a silent peer must raise a file error";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.cause(), CFileException::timedOut);
    }
    ch.socket.ShutDown();
}

TEST(Channel, ReadTimeLimitComesFromSettings) {
    Settings saved = Settings::current();
    Settings s = saved;
    s.read_timeout = 120ms;
    Settings::set(s);
    LoopbackPeer peer([](int fd) { LoopbackPeer::read_until_eof(fd, 3000); });
    Channel ch;
    // Restored after the channel is constructed but before it connects. The 120 ms seen below
    // therefore show that a socket takes its limit from the settings when it is constructed.
    Settings::set(saved);
    ASSERT_TRUE(ch.open(peer.port()));
    EXPECT_EQ(ch.socket.ReadTimeLimit(), 120ms);
    char b;
    // At this level a timeout is a return value with an error code. The exception in the previous
    // test comes from the layers above the socket.
    EXPECT_EQ(ch.socket.Receive(&b, 1), SOCKET_ERROR);
    EXPECT_EQ(ch.socket.GetLastError(), ETIMEDOUT);
    ch.socket.ShutDown();
}

TEST(Channel, WriteFlushesWholeLinesAndBuffersUpTo4096) {
    std::string received;
    // The peer's thread writes this string, so the test reads it only after join.
    LoopbackPeer peer([&](int fd) { received = LoopbackPeer::read_until_eof(fd, 3000); });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port()));
    ch.out->WriteString("START\n");
    ch.out->Flush();
    const std::string big(5000, 'x');  // crosses the buffer size: written as it fills
    ch.out->WriteString(big);
    ch.out->Flush();
    // Tells the peer that no more data follows, which lets its read_until_eof return and the join
    // finish.
    ch.socket.ShutDown();
    peer.join();
    EXPECT_EQ(received, "START\n" + big);
}

TEST(Channel, WriteFailureThenAbortDiscardsWithoutRaising) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::reset(fd); });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port()));
    peer.join();
    LoopbackPeer::pause(50);
    bool failed = false;
    // A write can still succeed before the reset has been noticed, so the test tries up to 50
    // times and stops at the first failure.
    for (int i = 0; i < 50 && !failed; ++i) {
        try {
            ch.out->WriteString("PTZUPSTART 1\n");
            ch.out->Flush();
        } catch (const CFileException& e) {
            failed = true;
            EXPECT_EQ(e.cause(), CFileException::socketError);
        }
        LoopbackPeer::pause(10);
    }
    ASSERT_TRUE(failed) << "writing to a reset connection must fail";
    // This short text only goes into the archive's buffer, so it raises nothing although the
    // connection is dead. It gives Abort something to discard.
    ch.out->WriteString("pending bytes");
    EXPECT_NO_THROW(ch.out->Abort());
    EXPECT_NO_THROW(ch.out.reset());  // an aborted archive writes nothing on destruction
}

TEST(Channel, DrainEndsWhenPeerClosesOrAtItsLimit) {
    {
        // The peer answers our half-close with a last line and closes.
        LoopbackPeer peer([](int fd) {
            // The peer waits for our half-close before it answers, so the drain has both a last
            // line and a close to read, and reports true.
            LoopbackPeer::read_until_eof(fd, 3000);
            LoopbackPeer::send_text(fd, "BYE\n");
        });
        Channel ch;
        ASSERT_TRUE(ch.open(peer.port()));
        EXPECT_TRUE(ch.socket.ShutDownAndDrain());
    }
    {
        // A peer that never closes: the drain gives up at its limit.
        LoopbackPeer peer([](int fd) {
            LoopbackPeer::pause(800);
            (void)fd;
        });
        Channel ch;
        ASSERT_TRUE(ch.open(peer.port()));
        ch.socket.SetDrainTimeLimit(200ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ch.socket.ShutDownAndDrain());
        // The bound lies between the drain limit of 200 ms and the peer's 800 ms, so a drain that
        // merely waited for the peer to close would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
    }
}

TEST(Channel, ConnectResolvesNamesAndReportsRefusal) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::send_text(fd, "HELLO\n"); });
    Channel ch;
    ASSERT_TRUE(ch.open(peer.port(), "localhost"));
    EXPECT_EQ(ch.line(), "HELLO");

    // A port on which nothing listens: take one and close it again.
    unsigned dead_port;
    {
        // Port 0 lets the system pick a free port. The socket never listens and is closed at the
        // end of the block, so connecting to that port is refused.
        CSocket probe;
        ASSERT_TRUE(probe.Create(0, SOCK_STREAM_TYPE, 0, "127.0.0.1"));
        dead_port = probe.GetLocalPort();
    }
    CSocket s;
    ASSERT_TRUE(s.Create());
    // A refused connection is reported by the return value, not by an exception.
    EXPECT_FALSE(s.Connect("127.0.0.1", dead_port));
}

}  // namespace
