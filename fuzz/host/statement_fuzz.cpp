// Script host statements: any line parses to a statement or an error, and
// every argument survives quoting and parsing again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "host/statement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos)
        return 0;  // the host splits lines first
    auto parsed = tarn::host::parse_statement(line);
    if (auto* st = std::get_if<tarn::host::Statement>(&parsed)) {
        for (const auto& arg : st->args) {
            auto again = tarn::host::parse_statement("x.Y " + tarn::host::quote(arg.text));
            auto* st2 = std::get_if<tarn::host::Statement>(&again);
            if (!st2 || st2->args.size() != 1 || st2->args[0].text != arg.text)
                std::abort();
        }
    }
    return 0;
}
