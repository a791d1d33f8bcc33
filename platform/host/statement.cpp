// STUB (first landing): every line parses as empty until the parser lands.
#include "host/statement.h"

namespace tarn::host {
std::variant<Statement, ParseError> parse_statement(std::string_view) { return Statement{}; }
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
}  // namespace tarn::host
