// Accounts files for the simulator: one account a line, "user level password"
// (the password is the rest of the line and may hold spaces); blank lines and
// lines starting with '#' are skipped.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "sim/sim_config.h"

namespace tarn::sim {

// Throws std::runtime_error naming the line that is not an account.
std::vector<Account> parse_accounts(std::istream& in);
std::vector<Account> load_accounts_file(const std::string& path);

}  // namespace tarn::sim
