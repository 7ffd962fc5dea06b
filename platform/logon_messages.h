#pragma once
// What a password check's modules said (tarvelo_platform::lastLogonMessages): a stack may say
// megabytes at each check, and all of it would go into the unlock screen's box.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/utf8_text.h"

namespace tarvelo_platform {

// Kept within the bounds of kernel.h as it comes.
class LogonMessages {
public:
    // One message; each of its lines counts on its own.
    void add(const char* text) {
        for (const char* line = text; *line;) {
            const char* end = std::strchr(line, '\n');
            const size_t length = end ? size_t(end - line) : std::strlen(line);
            addLine(line, length);
            line += length + (end ? 1 : 0);
        }
    }
    // What was kept, and a count of the rest; once, when the check is over.
    std::vector<std::string> take() {
        if (dropped) lines.push_back("(" + std::to_string(dropped) + (dropped == 1 ? " more line)" : " more lines)"));
        return std::move(lines);
    }

private:
    void addLine(const char* raw, size_t rawLength) {
        if (dropped || lines.size() == kMaxLogonMessageLines) {
            ++dropped;  // once one is left out, so is every later one: what is shown stays in order
            return;
        }
        // Bytes that are not UTF-8 become U+FFFD first, so that the bounds count the characters
        // that will show.
        const std::string valid = validUtf8(std::string_view(raw, rawLength));
        const char* line = valid.data();
        const size_t length = valid.size();
        // A line of more characters keeps its first ones and "...": the cut falls between characters.
        size_t characters = 0, cut = length;
        for (size_t i = 0; i < length; ++i) {
            if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
            if (characters == kMaxLogonMessageLineCharacters - 3) cut = i;
            if (++characters > kMaxLogonMessageLineCharacters) break;
        }
        std::string kept(line, characters > kMaxLogonMessageLineCharacters ? cut : length);
        if (characters > kMaxLogonMessageLineCharacters) kept += "...";
        if (bytes + kept.size() > kMaxLogonMessageBytes) {
            ++dropped;
            return;
        }
        bytes += kept.size();
        lines.push_back(std::move(kept));
    }

    std::vector<std::string> lines;
    size_t bytes = 0;
    size_t dropped = 0;
};

}  // namespace tarvelo_platform
