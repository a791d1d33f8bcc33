// Each fault mode does what it says, seen from a plain client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using tarn::sim::FaultConfig;
using tarn::sim::FrameAccept;

// Looks anywhere in the text, because random bytes or an error message could hold a keyword in the
// middle.
bool has_reply_keyword(const std::string& s) {
    for (const char* k :
         {"ACKSTART", "ACKUSERLOGIN", "ACKPTZSTATUS", "ACKGETALARMOUTSTATE", "ACKGETFRAMESTATUS",
          "ACKGETHDDPERCENT", "ACKCHECKHDDSTATE", "ACKGETTAGOFCAMERA", "ACKGETTIME"}) {
        if (s.find(k) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Takes the number after the 9 characters of "ACKSTART ", so "ACKSTART 1601" gives 1601. A missing
// reply or a different one gives 0, which the callers treat as no port.
std::uint16_t port_of(const std::optional<std::string>& ack) {
    return ack && ack->rfind("ACKSTART ", 0) == 0
               ? static_cast<std::uint16_t>(std::stoi(ack->substr(9)))
               : 0;
}

// Logs in without faults, then switches the session's faults on, so each
// case can exercise what follows the login.
Session logged_in(tarn::sim::Simulator& sim, const FaultConfig& faults) {
    Session s = open_session(sim);
    // Sessions are numbered from 1 in the order they connect, so the count is the number of the
    // newest one. This holds only while no other client connects in between.
    sim.set_session_faults(static_cast<int>(sim.sessions().size()), faults);
    return s;
}

// One fault mode. set turns it on in a fresh FaultConfig, and check gets that config with a
// running simulator that has no faults yet. check applies it itself, either before connecting when
// START or the login is affected, or through logged_in when only later traffic is. It returns void
// because the ASSERT macros need that.
struct FaultCase {
    const char* name;
    std::function<void(FaultConfig&)> set;
    std::function<void(tarn::sim::Simulator&, const FaultConfig&)> check;
};

const FaultCase kCases[] = {
    {"silence", [](FaultConfig& f) { f.silence = true; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         // Set before the connection opens, so that the very first command already meets the
         // fault.
         sim.set_faults(f);
         Connection c;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         // No reply can only be shown by waiting, so the short limit keeps the test quick.
         EXPECT_FALSE(c.command("START", 300));
         EXPECT_FALSE(c.command("USERLOGIN demo demo", 300));
         // Still recorded, byte for byte.
         EXPECT_EQ(sim.received_bytes(1), "START\nUSERLOGIN demo demo\n");
     }},
    {"garbage", [](FaultConfig& f) { f.garbage = true; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         for (const char* line : {"START", "USERLOGIN demo demo", "GETTIME"}) {
             auto reply = c.command(line);  // one line of garbage per line
             ASSERT_TRUE(reply) << line;
             EXPECT_GE(reply->size(), 8u);
             EXPECT_FALSE(has_reply_keyword(*reply));
             // The garbage must not pass for an acknowledgement either.
             EXPECT_NE(reply->rfind("OK ", 0), 0u);
         }
         // One line of garbage answers one command, so after the three replies nothing more may
         // arrive.
         EXPECT_FALSE(c.read_line(200));
     }},
    {"split replies and frames",
     [](FaultConfig& f) {
         f.split_reply_bytes = 3;
         f.split_frame_bytes = 500;
         f.split_pause_us = 1000;
     },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         Session s = logged_in(sim, f);
         ASSERT_TRUE(s.command.send_line("GETHDDPERCENT"));
         // The reply is 20 bytes long, which makes seven pieces of at most 3 bytes. Three are
         // enough to pass, as the system may join some.
         auto sizes = s.command.receive_sizes(std::string("ACKGETHDDPERCENT 35\n").size(), 2000);
         // Pieces may merge on a busy machine, but never all of them.
         EXPECT_GE(sizes.size(), 3u);
         // At least one piece must arrive unjoined, at the configured size or below.
         EXPECT_LE(*std::min_element(sizes.begin(), sizes.end()), 3u);
         // Only sent, without waiting for the reply. Reading the reply first would let frame
         // pieces gather in the receive buffer and arrive as one, so the reply is read after them.
         ASSERT_TRUE(s.command.send_line(live_line(3, true)));
         // 3000 bytes in pieces of 500 make at least six, of which three must stay apart.
         auto frame_sizes = s.frames.receive_sizes(3000, 3000);
         EXPECT_EQ(s.command.read_line(), "OK SETCAMERA");
         EXPECT_GE(frame_sizes.size(), 3u);
         EXPECT_LE(*std::min_element(frame_sizes.begin(), frame_sizes.end()), 500u);
     }},
    {"close after N lines", [](FaultConfig& f) { f.close_after_lines = 3; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         EXPECT_TRUE(c.command("START"));
         EXPECT_EQ(c.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
         EXPECT_EQ(c.command("CHECKHDDSTATE").value_or(""), "ACKCHECKHDDSTATE 0");
         // Three lines have had their replies. The result of this send is not checked, because the
         // connection may already be closed.
         c.send_line("GETTIME");
         EXPECT_TRUE(c.closed_by_peer(2000));
     }},
    {"close the frame connection mid-frame",
     [](FaultConfig& f) {
         f.close_frame_mid = true;
         f.close_frame_after = 2;
     },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         Session s = logged_in(sim, f);
         ASSERT_TRUE(s.command.command(live_line(1, true)));
         std::string why;
         // close_frame_after is 2, so two frames arrive whole and the third is the one that breaks
         // off.
         ASSERT_TRUE(read_frame(s.frames, why)) << why;
         ASSERT_TRUE(read_frame(s.frames, why)) << why;
         // 42 bytes are one frame header. It must be valid, so the break comes after it and not
         // inside it.
         std::string head = s.frames.read_bytes(42);
         ASSERT_EQ(head.size(), 42u);
         Header h;
         ASSERT_FALSE(header_fault(reinterpret_cast<const std::uint8_t*>(head.data()), h));
         std::string rest = s.frames.read_until_closed(3000);
         EXPECT_GT(rest.size(), 0u);
         // Some data but less than the header announces: the connection closed in the middle of
         // the frame.
         EXPECT_LT(rest.size(), h.length);
         EXPECT_TRUE(s.frames.closed_by_peer(1000));
         // The command connection carries on.
         EXPECT_EQ(s.command.command("CHECKHDDSTATE").value_or(""), "ACKCHECKHDDSTATE 0");
     }},
    {"junk between frames", [](FaultConfig& f) { f.junk_between_frames = 37; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         Session s = logged_in(sim, f);
         ASSERT_TRUE(s.command.command(live_line(3, true)));
         std::string why;
         ASSERT_TRUE(read_frame(s.frames, why)) << why;  // no junk before the first
         for (int i = 0; i < 3; ++i) {
             // Junk comes after a frame and before the next, so from here the stream repeats 37
             // bytes of junk and one frame. Reading exactly 37 leaves the next read at a header.
             std::string junk = s.frames.read_bytes(37);
             ASSERT_EQ(junk.size(), 37u);
             Header h;
             // If junk could pass as a header, a client would have no way to find the next frame.
             EXPECT_TRUE(header_fault(reinterpret_cast<const std::uint8_t*>(junk.data()), h));
             auto frame = read_frame(s.frames, why);
             ASSERT_TRUE(frame) << why;
             // The first frame had sequence 0, so the loop expects 1, 2 and 3. Junk uses up no
             // number.
             EXPECT_EQ(frame->header.sequence, static_cast<std::uint32_t>(i + 1));
         }
     }},
    {"refuse the frame connection", [](FaultConfig& f) { f.frame_accept = FrameAccept::refuse; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c, frames;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         std::uint16_t port = port_of(c.command("START"));
         ASSERT_NE(port, 0);
         // START still names a port, but connecting to it fails. The login below shows that the
         // command connection is unaffected.
         EXPECT_FALSE(frames.open(sim.address(), port, 1000));
         EXPECT_EQ(c.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
     }},
    {"never accept the frame connection",
     [](FaultConfig& f) { f.frame_accept = FrameAccept::never_accept; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c, frames;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         std::uint16_t port = port_of(c.command("START"));
         ASSERT_NE(port, 0);
         ASSERT_TRUE(frames.open(sim.address(), port, 1000));  // the system's backlog takes it
         EXPECT_EQ(c.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
         EXPECT_EQ(c.command(live_line(1, true)).value_or(""), "OK SETCAMERA");
         // The client sees an open connection and a stream that was acknowledged, yet not one byte
         // arrives.
         EXPECT_EQ(frames.read_bytes(1, 500).size(), 0u);
         // The simulator counts accepted connections, not those waiting in the backlog.
         EXPECT_EQ(sim.sessions().at(0).frame_connections, 0);
     }},
    {"START without ACKSTART", [](FaultConfig& f) { f.start_without_ackstart = true; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         auto reply = c.command("START");
         ASSERT_TRUE(reply);
         EXPECT_FALSE(has_reply_keyword(*reply)) << *reply;
         EXPECT_EQ(c.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
         // No ACKSTART also means that no frame port was opened for the session.
         EXPECT_EQ(sim.sessions().at(0).frame_port, 0);
     }},
    {"delay every reply", [](FaultConfig& f) { f.reply_delay_ms = 400; },
     [](tarn::sim::Simulator& sim, const FaultConfig& f) {
         sim.set_faults(f);
         Connection c;
         ASSERT_TRUE(c.open(sim.address(), sim.command_port()));
         ASSERT_TRUE(c.send_line("START"));
         // 150 ms is well below the delay of 400 ms, so a reply here would mean the delay was
         // skipped. The next read has ample time for it.
         EXPECT_FALSE(c.read_line(150));  // not yet
         auto reply = c.read_line(3000);
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->rfind("ACKSTART ", 0), 0u);
     }},
};

// The parameter is an index into kCases, from which the test derives both its address and its
// name.
class FaultModes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultModes, DoWhatTheySay) {
    const FaultCase& c = kCases[GetParam()];
    FaultConfig faults;
    c.set(faults);
    // Each case gets a loopback address of its own, so cases run in parallel don't meet. The last
    // number is the index plus 1; with ten cases that is 1 to 10, clear of the 100 used by
    // FaultScope.
    auto sim = start_simulator("127.83.2." + std::to_string(GetParam() + 1));
    c.check(*sim, faults);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultModes, ::testing::Range<std::size_t>(0, std::size(kCases)),
                         [](const auto& param_info) {
                             std::string name = kCases[param_info.param].name;
                             for (char& ch : name) {
                                 // GoogleTest allows only letters, digits and underscores here, so
                                 // "close after N lines" becomes "close_after_N_lines". Two names
                                 // that differ only in other characters would clash. The cast is
                                 // needed because isalnum is undefined for negative values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(FaultScope, SessionFaultsLeaveOtherSessionsAlone) {
    auto sim = start_simulator("127.83.2.100");
    FaultConfig silent;
    silent.silence = true;
    // Faults can be stored for a session number that nobody has yet, and they take effect once the
    // second client connects.
    sim->set_session_faults(2, silent);  // before session 2 exists
    Connection first, second;
    ASSERT_TRUE(first.open(sim->address(), sim->command_port()));
    // The reply proves that this client is session 1 before the second one connects. Otherwise the
    // order, and with it the silent session, would be uncertain.
    ASSERT_TRUE(first.command("START"));
    ASSERT_TRUE(second.open(sim->address(), sim->command_port()));
    EXPECT_FALSE(second.command("START", 300));
    EXPECT_EQ(first.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
}

}  // namespace
}  // namespace simtest
