// The password check end to end through PAM: PAM's test wrapper stands in for /etc/pam.d and the
// shipped service file "tarvelo" runs as installed, except that the common-auth and common-account
// it includes are answered by pam_matrix from a password file that the test writes. (The wrapper
// redirects the service file but not its includes, so the test puts them in place itself.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "fresh_process.h"
#include "pam_test_service.h"
#include "platform/kernel.h"
#include "temp_dir.h"

namespace {

struct Case {
    const char* user;
    const char* password;
    bool logsOn;
    DWORD error;
};

void expectLogons(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.user) + " / '" + c.password + "'");
        HANDLE token = reinterpret_cast<HANDLE>(1);
        SetLastError(0xDEAD);
        const BOOL ok = LogonUserA(c.user, ".", c.password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token);
        EXPECT_EQ(ok != FALSE, c.logsOn);
        if (ok) {
            EXPECT_NE(token, nullptr);
            EXPECT_TRUE(CloseHandle(token));
        } else {
            EXPECT_EQ(token, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

#ifdef TARVELO_PAM_WRAPPER_LIBRARY
// Runs that test again in a process whose PAM goes through the wrapper to a service folder made by
// write (given the folder); the exit status of the run. libpam itself keeps a little of a pam_start
// that fails: the leak checker is told to let that one library be (ours is still checked).
template <typename Write>
int underWrapper(const std::string& test, Write write, bool startFails = false) {
    const testutil::TempDir folder("tarvelo-pam");
    if (folder.path.empty()) return -1;
    const std::string& dir = folder.path;
    write(dir);
    auto environment = pamtest::environment(dir, TARVELO_PAM_WRAPPER_LIBRARY);
    if (startFails) {
        std::ofstream(dir + "/lsan.supp") << "leak:libpam.so\n";
        const char* options = getenv("LSAN_OPTIONS");
        environment.emplace_back("LSAN_OPTIONS", std::string(options && *options ? options : "") +
                                                     (options && *options ? ":" : "") + "suppressions=" + dir +
                                                     "/lsan.supp");
    }
    return fresh_process::run("PasswordCheck." + test, environment);
}

// Runs that test again under the wrapper with the shipped service, whose includes pam_matrix
// answers from these accounts, followed by these lines in the auth and account stacks.
int underShippedService(const std::string& test, const std::string& passdb, const std::string& moreAuth = "",
                        const std::string& moreAccount = "") {
    return underWrapper(test, [&](const std::string& dir) {
        EXPECT_EQ(pamtest::writeServiceFolder(dir, TARVELO_PAM_SERVICE_FILE, TARVELO_PAM_MODULE_DIR, passdb, moreAuth,
                                              moreAccount),
                  2)
            << "the service authenticates and checks the account";
    });
}
#endif

TEST(PasswordCheck, ShippedServiceAcceptsOnlyTheAccountsOwnPassword) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    if (!fresh_process::inside()) {
        EXPECT_EQ(underShippedService("ShippedServiceAcceptsOnlyTheAccountsOwnPassword",
                                      "alice:s3cret word:tarvelo\nnopass::tarvelo\nbob:secret:sshd\n"),
                  0)
            << "the checks under the wrapper failed (see above)";
        return;
    }
    const Case cases[] = {
        {"alice", "s3cret word", true, ERROR_SUCCESS},
        {"alice", "s3cret wor", false, ERROR_LOGON_FAILURE},
        {"alice", "S3cret word", false, ERROR_LOGON_FAILURE},
        {"alice", "", false, ERROR_LOGON_FAILURE},                // Enter on an empty field, with a password
        {"nopass", "", false, ERROR_ACCOUNT_RESTRICTION},         // the account has none: told, not logged on
        {"nopass", "x", false, ERROR_LOGON_FAILURE},
        {"bob", "secret", false, ERROR_LOGON_NOT_GRANTED},        // right password, account not for this service
        {"carol", "s3cret word", false, ERROR_LOGON_FAILURE},     // no such account
    };
    expectLogons(cases, std::size(cases));
#endif
}

// What PAM says of an account that it cannot log on reaches the caller as its own error; a wrong
// password stays a wrong password, whatever the account's state.
TEST(PasswordCheck, AnAccountThatCannotLogOnSaysWhy) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    // pam_debug returns what it is told, for one user each.
    const auto forUser = [](const char* stack, const char* user, const char* result) {
        return std::string(stack) + " [success=ignore default=1] pam_succeed_if.so quiet user = " + user + "\n" + stack +
               " requisite pam_debug.so " + (std::string(stack) == "auth" ? "auth=" : "acct=") + result + "\n";
    };
    if (!fresh_process::inside()) {
        std::string passdb;
        for (const char* user : {"locked", "cannot", "broken", "expired", "aged", "renew", "denied", "nopass"})
            passdb += std::string(user) + (std::string(user) == "nopass" ? "::" : ":pw:") + "tarvelo\n";
        EXPECT_EQ(underShippedService("AnAccountThatCannotLogOnSaysWhy", passdb,
                                      forUser("auth", "locked", "maxtries") +
                                          forUser("auth", "cannot", "authinfo_unavail") +
                                          forUser("auth", "broken", "system_err"),
                                      forUser("account", "expired", "acct_expired") +
                                          forUser("account", "aged", "authtok_expired") +
                                          forUser("account", "renew", "new_authtok_reqd") +
                                          forUser("account", "denied", "perm_denied") +
                                          forUser("account", "nopass", "acct_expired")),
                  0)
            << "the checks under the wrapper failed (see above)";
        return;
    }
    const Case cases[] = {
        {"locked", "pw", false, ERROR_ACCOUNT_LOCKED_OUT},
        {"cannot", "pw", false, ERROR_NO_LOGON_SERVERS},
        {"broken", "pw", false, ERROR_NO_LOGON_SERVERS},
        {"expired", "pw", false, ERROR_ACCOUNT_EXPIRED},
        {"expired", "wrong", false, ERROR_LOGON_FAILURE},  // the state is told only to the right password
        {"aged", "pw", false, ERROR_PASSWORD_EXPIRED},
        {"renew", "pw", false, ERROR_PASSWORD_MUST_CHANGE},
        {"denied", "pw", false, ERROR_LOGON_NOT_GRANTED},
        {"nopass", "", false, ERROR_ACCOUNT_EXPIRED},  // an expired account without password opens nothing
    };
    expectLogons(cases, std::size(cases));
#endif
}

// What the modules say reaches the caller; a stack that asks more than the password (a second
// hidden prompt, a visible question) gets no answer and fails with its own error, the question among
// what was said.
TEST(PasswordCheck, MessagesAreKeptAndAStackThatAsksMoreThanThePasswordFails) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    const auto forUser = [](const char* user, const std::string& line) {
        return std::string("auth [success=ignore default=1] pam_succeed_if.so quiet user = ") + user + "\nauth " +
               line + "\n";
    };
    if (!fresh_process::inside()) {
        EXPECT_EQ(underShippedService("MessagesAreKeptAndAStackThatAsksMoreThanThePasswordFails",
                                      "told:pw:tarvelo\nasked:pw:tarvelo\nplain:pw:tarvelo\ncoded:pw:tarvelo\n",
                                      forUser("told", "optional pam_echo.so Your password expires in 3 days") +
                                          forUser("asked", "required pam_stress.so") +
                                          forUser("coded", "required " TARVELO_PAM_ONE_TIME_CODE)),
                  0)
            << "the checks under the wrapper failed (see above)";
        return;
    }
    const Case cases[] = {
        {"told", "pw", true, ERROR_SUCCESS},
        {"told", "wrong", false, ERROR_LOGON_FAILURE},
        {"asked", "pw", false, ERROR_LOGON_TYPE_NOT_GRANTED},
        {"plain", "pw", true, ERROR_SUCCESS},
        {"coded", "pw", false, ERROR_LOGON_TYPE_NOT_GRANTED},  // a visible question is not the user name
    };
    expectLogons(cases, 1);
    EXPECT_EQ(tarvelo_platform::lastLogonMessages(), std::vector<std::string>{"Your password expires in 3 days"});
    expectLogons(cases + 1, 1);
    expectLogons(cases + 2, 1);
    const std::vector<std::string> asked = tarvelo_platform::lastLogonMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("assword"), std::string::npos) << asked[0];
    expectLogons(cases + 3, 1);
    EXPECT_TRUE(tarvelo_platform::lastLogonMessages().empty()) << "kept from the last check only";
    expectLogons(cases + 4, 1);
    EXPECT_EQ(tarvelo_platform::lastLogonMessages(), std::vector<std::string>{"One-time code: "});
#endif
}

// What a stack says is kept within its bounds however much it says: a module printing 10,000 lines
// of 4,001 bytes in one message (2,001 characters), and 30 modules a line each.
TEST(PasswordCheck, WhatTheStackSaysIsKeptWithinItsBounds) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    using namespace tarvelo_platform;
    const int floodLines = 10000;
    const std::string accented = "\xC3\xA9";  // one character of two bytes
    if (!fresh_process::inside()) {
        const testutil::TempDir folder("tarvelo-flood");
        ASSERT_FALSE(folder.path.empty());
        const std::string flood = folder / "flood";
        {
            std::string line = "x";
            for (int i = 0; i < 2000; ++i) line += accented;
            std::ofstream out(flood);
            for (int i = 0; i < floodLines; ++i) out << line << "\n";
        }
        std::string many = "auth [success=ignore default=30] pam_succeed_if.so quiet user = many\n";
        for (int i = 1; i <= 30; ++i) many += "auth optional pam_echo.so line " + std::to_string(i) + "\n";
        EXPECT_EQ(underShippedService("WhatTheStackSaysIsKeptWithinItsBounds", "flood:pw:tarvelo\nmany:pw:tarvelo\n",
                                      "auth [success=ignore default=1] pam_succeed_if.so quiet user = flood\n"
                                      "auth optional pam_echo.so file=" + flood + "\n" + many),
                  0)
            << "the checks under the wrapper failed (see above)";
        return;
    }
    // Each line cut to its first characters and "...", as many as the bytes allow, the rest counted.
    std::string cut = "x";
    while (cut.size() < 1 + 2 * (kMaxLogonMessageLineCharacters - 4)) cut += accented;
    cut += "...";
    std::vector<std::string> expected(kMaxLogonMessageBytes / cut.size(), cut);
    expected.push_back("(" + std::to_string(floodLines - expected.size()) + " more lines)");
    const Case cases[] = {{"flood", "pw", true, ERROR_SUCCESS}, {"flood", "wrong", false, ERROR_LOGON_FAILURE}};
    for (const Case& c : cases) {
        expectLogons(&c, 1);
        EXPECT_EQ(lastLogonMessages(), expected) << c.password;
    }
    const Case many[] = {{"many", "pw", true, ERROR_SUCCESS}};
    expectLogons(many, 1);
    expected.clear();
    for (size_t i = 1; i <= kMaxLogonMessageLines; ++i) expected.push_back("line " + std::to_string(i));
    expected.push_back("(10 more lines)");
    EXPECT_EQ(lastLogonMessages(), expected);
#endif
}

// A stack that checks the account elsewhere (here pam_matrix) refuses a wrong password as wrong, whatever
// the account's local shadow entry holds (root's "*" in CI, which only pam_unix would read).
TEST(PasswordCheck, AStackWithoutPamUnixRefusesAWrongPasswordAsWrong) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    const std::string account = getpwuid(geteuid())->pw_name;
    if (!fresh_process::inside()) {
        EXPECT_EQ(underShippedService("AStackWithoutPamUnixRefusesAWrongPasswordAsWrong", account + ":right:tarvelo\n"), 0)
            << "the checks under the wrapper failed (see above)";
        return;
    }
    const Case cases[] = {
        {account.c_str(), "right", true, ERROR_SUCCESS},
        {account.c_str(), "wrong", false, ERROR_LOGON_FAILURE},
        {account.c_str(), "", false, ERROR_LOGON_FAILURE},
    };
    expectLogons(cases, std::size(cases));
#endif
}

TEST(PasswordCheck, WithoutTheServiceAndTheSystemPolicyTheServiceIsMissing) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    if (!fresh_process::inside()) {
        // An empty folder: neither "tarvelo" nor "other".
        EXPECT_EQ(underWrapper("WithoutTheServiceAndTheSystemPolicyTheServiceIsMissing", [](const std::string&) {}, true),
                  0);
        return;
    }
    const Case cases[] = {{"alice", "s3cret word", false, ERROR_SERVICE_DOES_NOT_EXIST}};
    expectLogons(cases, std::size(cases));
#endif
}

// The test set-up of "scripts/run.sh --test-password": scripts/test_pam_service.sh writes a
// throw-away copy of the shipped service and prints the environment of the program; under it the
// throw-away password opens the check for this account, and only it.
TEST(PasswordCheck, TheTestSetUpsThrowAwayPasswordOpensTheCheck) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    const std::string account = getpwuid(geteuid())->pw_name;
    if (!fresh_process::inside()) {
        const testutil::TempDir folder("tarvelo-pam");
        ASSERT_FALSE(folder.path.empty());
        const std::string script = pamtest::checkoutFile(TARVELO_PAM_SERVICE_FILE, "scripts/test_pam_service.sh");
        ASSERT_FALSE(script.empty()) << TARVELO_PAM_SERVICE_FILE;
        FILE* out = popen(("'" + script + "' '" + folder.path + "' 'throw away'").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::vector<std::pair<std::string, std::string>> environment;
        char line[4096];
        while (fgets(line, sizeof line, out)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            const size_t equals = text.find('=');
            if (equals != std::string::npos) environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
        ASSERT_EQ(pclose(out), 0) << "the script failed";
        // The sanitizers' runtimes beside the preloaded wrapper, as the tests' own set-up has them.
        for (const auto& [name, value] : pamtest::environment(folder.path, TARVELO_PAM_WRAPPER_LIBRARY))
            if (name == "ASAN_OPTIONS") environment.emplace_back(name, value);
        EXPECT_EQ(fresh_process::run("PasswordCheck.TheTestSetUpsThrowAwayPasswordOpensTheCheck", environment), 0)
            << "the checks under the test set-up failed (see above)";
        return;
    }
    const Case cases[] = {
        {account.c_str(), "throw away", true, ERROR_SUCCESS},
        {account.c_str(), "throw awa", false, ERROR_LOGON_FAILURE},
        {account.c_str(), "", false, ERROR_LOGON_FAILURE},
        {"nobody", "throw away", false, ERROR_LOGON_FAILURE},
    };
    expectLogons(cases, std::size(cases));
#endif
}

}  // namespace
