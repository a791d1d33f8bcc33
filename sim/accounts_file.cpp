/*
 * Reads simulator accounts from text and gives up with an exception at the first malformed line,
 * so a caller gets the whole list or nothing. The file loader only opens the path and hands the
 * stream to the same parser.
 */
#include "sim/accounts_file.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace tarn::sim {

std::vector<Account> parse_accounts(std::istream& in) {
    std::vector<Account> accounts;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Skipped lines count too, so the number in the error matches the line in the file.
        ++number;
        // With CRLF line ends the carriage return would otherwise become part of the password.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::size_t first = line.find(' ');
        std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        Account account;
        bool ok = first != std::string::npos && first > 0 && second != std::string::npos;
        if (ok) {
            account.user = line.substr(0, first);
            const char* begin = line.data() + first + 1;
            const char* end = line.data() + second;
            auto [at, error] = std::from_chars(begin, end, account.level);
            // The level must fill the whole gap between the two spaces, so "1x" is refused, and so
            // is the empty level that a doubled space leaves.
            ok = error == std::errc() && at == end && begin != end;
            account.password = line.substr(second + 1);
        }
        if (!ok) {
            throw std::runtime_error("accounts line " + std::to_string(number) +
                                     ": expected \"user level password\"");
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

std::vector<Account> load_accounts_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read accounts file " + path);
    }
    return parse_accounts(in);
}

}  // namespace tarn::sim
