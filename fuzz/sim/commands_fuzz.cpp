// Arbitrary bytes on a simulator's command connection: cut into lines in
// pieces whose sizes the input chooses, each line answered by the device.
#include <cstddef>
#include <cstdint>

#include "sim/command_handler.h"
#include "sim/line_reader.h"

namespace {

class Hooks : public tarn::sim::SessionHooks {
  public:
    int session_id() const override { return 1; }
    int login_level() const override { return level; }
    void set_login_level(int l) override { level = l; }
    std::optional<std::uint16_t> open_frame_port() override { return 1601; }
    void set_live(int, bool) override {}
    void end_session() override {}
    int level = 3;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    tarn::sim::SimulatorConfig config;
    tarn::sim::Device device(config);
    Hooks hooks;
    tarn::sim::LineReader reader;
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += piece) {
        std::size_t n = size - at < piece ? size - at : piece;
        reader.feed(reinterpret_cast<const char*>(data + at), n);
        while (auto line = reader.next()) {
            std::string reply = tarn::sim::handle_command(line->text, device, hooks);
            if (reply.empty() || reply.find('\n') != std::string::npos) {
                __builtin_trap();  // every reply is exactly one line
            }
        }
    }
    return 0;
}
