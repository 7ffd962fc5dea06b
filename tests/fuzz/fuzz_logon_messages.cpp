// What a password check's modules say (PAM's messages, each a C string: the input cut at its NULs),
// kept as the unlock screen shows it: valid UTF-8, within its lines and bytes, each line within its
// characters, cut between characters, the rest counted on a last line.
#include <cstdlib>

#include "fuzz_common.h"
#include "platform/logon_messages.h"

namespace {
size_t characters(const std::string& line) {
    size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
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
    size_t bytes = 0, kept = 0;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos) std::abort();
        if (!line.empty() && line.front() == '(' && &line == &lines.back() && line.find(" more line") != std::string::npos)
            continue;  // the count of what was left out
        ++kept;
        bytes += line.size();
        // Whatever came, what is kept is UTF-8 (what was not is U+FFFD), cut between characters.
        if (characters(line) > kMaxLogonMessageLineCharacters || validUtf8(line) != line) std::abort();
    }
    if (kept > kMaxLogonMessageLines || bytes > kMaxLogonMessageBytes) std::abort();
    return 0;
}
