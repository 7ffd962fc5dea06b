#pragma once
// What the system's answer to a typed password means: whether it opens (the right password, or Enter
// on the empty field of an account that has none), and otherwise the sentence that says why not. The
// unlock screen and the enrollment page show the same sentences.
#include <string>
#include <vector>

#include "platform/windows_types.h"

// The system's answer to a password: whether it logged on, its error code when not, and what the
// system said on the way (its password service's messages and the questions it asked).
struct LogonAnswer {
    bool loggedOn = false;
    DWORD error = 0;
    std::vector<std::string> said;
};

struct LogonVerdict {
    bool opens = false;
    bool withoutPassword = false;  // opened as an account without a password
    std::string text;              // when it does not open: the message box's text, then what the system said
    std::string caption;           // and its title
    std::string logLine;           // and why, for the log; "" for a wrong password
};

LogonVerdict judgeLogon(const LogonAnswer& answer, bool typedEmpty);
