// What a password check's modules say (PAM's messages, each a C string: the input cut at its NULs),
// kept as the unlock screen shows it: within its lines and bytes, each line within its characters,
// cut between characters, the rest counted on a last line.
#include <cstdlib>

#include "fuzz_common.h"
#include "platform/logon_messages.h"

namespace {
size_t characters(const std::string& line) {
    size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}
// Whole UTF-8 sequences only (overlong forms and surrogates are no concern of the cut's).
bool wholeUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Continuation bytes that follow the lead byte; 9 for a byte that leads nothing.
        const size_t more = lead < 0x80 ? 0 : lead >= 0xF8 ? 9 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 9;
        if (more == 9 || text.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvelo_platform;
    const std::string input(reinterpret_cast<const char*>(data), size);
    LogonMessages said;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find('\0', at), input.size());
        said.add(input.substr(at, end - at).c_str());
        at = end + 1;
    }
    const std::vector<std::string> lines = said.take();
    // Text in whole characters stays so: the cut of a long line falls between them.
    const bool whole = wholeUtf8(input);
    size_t bytes = 0, kept = 0;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos) std::abort();
        if (!line.empty() && line.front() == '(' && &line == &lines.back() && line.find(" more line") != std::string::npos)
            continue;  // the count of what was left out
        ++kept;
        bytes += line.size();
        if (characters(line) > kMaxLogonMessageLineCharacters || (whole && !wholeUtf8(line))) std::abort();
    }
    if (kept > kMaxLogonMessageLines || bytes > kMaxLogonMessageBytes) std::abort();
    return 0;
}
