/*
 * Collects lines as UTF-8 and converts them only when bytes() or writeTo() is called, so the
 * encoding chosen at construction applies to the whole text at once. Adding lines never writes
 * anything. The conversion is a hand-written decoder that accepts any bytes and always moves
 * forward by at least one.
 */
#include "owntext.h"

#include "fileutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace WslStandin {

OwnText::OwnText()
{
    const char *value = getenv("WSL_UTF8");
    // Only the exact value "1" selects UTF-8; "true" or "01" leaves UTF-16LE.
    m_utf8 = value && std::strcmp(value, "1") == 0;
}

void OwnText::addLine(const std::string &utf8Line)
{
    m_text += utf8Line;
    m_text += "\r\n";
}

void OwnText::addLines(const std::string &utf8Text)
{
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = utf8Text.find('\n', start);
        // npos as the count takes the rest of the text. A final "\n" therefore adds an empty line:
        // "a\n" gives "a" and "", and an empty text gives one empty line.
        addLine(utf8Text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

std::string OwnText::bytes() const
{
    return m_utf8 ? m_text : utf8ToUtf16Le(m_text);
}

bool OwnText::writeTo(int fd) const
{
    return writeAll(fd, bytes());
}

// Invalid UTF-8 becomes U+FFFD, as Windows' conversion does.
std::string OwnText::utf8ToUtf16Le(const std::string &utf8)
{
    std::string out;
    // Twice the input size is the upper bound: one byte yields at most one unit, four bytes at
    // most two.
    out.reserve(utf8.size() * 2);
    auto put = [&out](unsigned unit) {
        out += char(unit & 0xff);
        out += char(unit >> 8);
    };
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        unsigned codePoint = 0xfffd;
        size_t length = 1;
        if (c < 0x80) {
            codePoint = c;
        } else {
            // Stray continuation bytes and the leads C0 and C1, which could only start overlong
            // forms, get 0 here. Leads from F5 up would count as 3, so the next check resets them.
            size_t expected = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            if (c >= 0xf5)
                expected = 0;
            unsigned value = expected == 4 ? c & 0x07 : expected == 3 ? c & 0x0f : c & 0x1f;
            size_t k = 1;
            while (expected && k < expected && i + k < n && (s[i + k] & 0xc0) == 0x80) {
                value = (value << 6) | (s[i + k] & 0x3f);
                ++k;
            }
            // A complete sequence is consumed whole even when its value is rejected: ED A0 80
            // encodes a surrogate and becomes a single U+FFFD.
            if (expected && k == expected) {
                const bool overlong
                    = (expected == 3 && value < 0x800) || (expected == 4 && value < 0x10000);
                const bool surrogate = value >= 0xd800 && value <= 0xdfff;
                if (!overlong && !surrogate && value <= 0x10ffff)
                    codePoint = value;
                length = k;
            } else {
                // A sequence cut short gives one U+FFFD for its lead and the continuation bytes
                // read so far; the byte that broke it is decoded afresh.
                length = std::max<size_t>(1, k);
            }
        }
        // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            put(0xd800 + (codePoint >> 10));
            put(0xdc00 + (codePoint & 0x3ff));
        } else {
            put(codePoint);
        }
        i += length;
    }
    return out;
}

} // namespace WslStandin
