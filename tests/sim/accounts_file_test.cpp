/*
 * Feeds account lists as text through parse_accounts and checks the user, level and password of
 * the entries, and the exception thrown for a line that is no account.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sim/accounts_file.h"

namespace tarn::sim {
namespace {

TEST(AccountsFile, ReadsUserLevelAndPasswordWithSpaces) {
    // The password is everything after the level, spaces included, without the carriage return of
    // a CRLF ending.
    std::istringstream in("# site accounts\n\nadmin 0 long pass phrase\r\nviewer 2 v\nodd -1 x\n");
    auto accounts = parse_accounts(in);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].user, "admin");
    EXPECT_EQ(accounts[0].level, 0);
    EXPECT_EQ(accounts[0].password, "long pass phrase");
    EXPECT_EQ(accounts[1].password, "v");
    EXPECT_EQ(accounts[2].level, -1);
}

TEST(AccountsFile, RejectsLinesThatAreNoAccountNamingTheLine) {
    // "admin 0x pw" shows that a level must be a number to its last character.
    for (const char* bad :
         {"admin\n", "admin 0\n", "admin x pw\n", " 0 pw\n", "ok 1 p\nadmin 0x pw\n"}) {
        std::istringstream in(bad);
        EXPECT_THROW(parse_accounts(in), std::runtime_error) << bad;
    }
    std::istringstream in("ok 1 p\nbroken\n");
    try {
        parse_accounts(in);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarn::sim
