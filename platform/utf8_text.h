#pragma once
// Text from outside made valid UTF-8: a password service says whatever its modules say, in
// whatever encoding they speak (Latin-1, a stray byte), and the toolkit shows no text at all of a
// string that is not UTF-8. Header only, for the platform that gathers such text and the core that
// words it.
#include <string>
#include <string_view>

namespace tarvelo_platform {

// The text with each invalid part replaced by U+FFFD: a byte that leads no sequence, a sequence cut
// short (one mark for what it had), an overlong form, a surrogate or a value past U+10FFFF. Valid
// text comes back as it was.
inline std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        // Bytes after the lead, and the range of the first of them: the ranges that leave out the
        // overlong forms (E0, F0), the surrogates (ED) and what passes U+10FFFF (F4).
        size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        size_t n = 1;  // the lead and the continuation bytes that fit, so far
        for (; more && n <= more && i + n < text.size(); ++n) {
            const unsigned char next = static_cast<unsigned char>(text[i + n]);
            if (n == 1 ? next < low || next > high : (next & 0xC0) != 0x80) break;
        }
        if (more && n == more + 1)
            out.append(text.substr(i, n));
        else
            out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

}  // namespace tarvelo_platform
