/*
 * Splits Windows drive paths into a drive's folder name and cleaned parts, and cleans
 * "/"-separated paths, all as string work without touching the file system. Both drive functions
 * begin with leadingLetter, which decodes one UTF-8 code point, tests it, lowers it and encodes it
 * again; the byte length it returns tells them where the ":" must be.
 */
#include "drivepath.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace SimWindows {

namespace {

// The UTF-8 case rules, whatever locale the process (the host, a test) has chosen.
locale_t utf8Locale()
{
    // Created on the first call and kept for the life of the process. If the system has no such
    // locale this stays null, and isLetter and toLower both fall back to ASCII.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

// One code point at the start of text; its length in bytes, 0 when the text is no UTF-8 there.
size_t decodeUtf8(const std::string &text, char32_t *codePoint)
{
    if (text.empty())
        return 0;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t value = 0;
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    }
    if ((first & 0xe0) == 0xc0) {
        length = 2;
        value = first & 0x1f;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3;
        value = first & 0x0f;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for C3 A9 the value starts as 3 and becomes 3 << 6
        // | 0x29 = 0xE9.
        value = value << 6 | (next & 0x3f);
    }
    // Indexed by length, this refuses overlong forms: C1 81 would decode to 0x41, below the 0x80
    // that two bytes must reach. Surrogates and values above 0x10FFFF are refused too.
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *codePoint = value;
    return length;
}

// The reverse of decodeUtf8, without checks of its own: value must be a valid code point. 0xE9
// gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
std::string encodeUtf8(char32_t value)
{
    std::string text;
    if (value < 0x80) {
        text += char(value);
    } else if (value < 0x800) {
        text += char(0xc0 | value >> 6);
        text += char(0x80 | (value & 0x3f));
    } else if (value < 0x10000) {
        text += char(0xe0 | value >> 12);
        text += char(0x80 | (value >> 6 & 0x3f));
        text += char(0x80 | (value & 0x3f));
    } else {
        text += char(0xf0 | value >> 18);
        text += char(0x80 | (value >> 12 & 0x3f));
        text += char(0x80 | (value >> 6 & 0x3f));
        text += char(0x80 | (value & 0x3f));
    }
    return text;
}

bool isLetter(char32_t value)
{
    if (const locale_t locale = utf8Locale())
        return iswalpha_l(wint_t(value), locale);
    return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z');
}

char32_t toLower(char32_t value)
{
    if (const locale_t locale = utf8Locale())
        return char32_t(towlower_l(wint_t(value), locale));
    return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
}

// The letter at the start of text and its length in bytes (0: none).
size_t leadingLetter(const std::string &text, std::string *folderName)
{
    // The length returned is that of the letter as written, not of its lower-case form, because
    // the callers use it as an index into text. folderName is set only when a letter is found.
    char32_t letter = 0;
    const size_t length = decodeUtf8(text, &letter);
    if (length == 0 || !isLetter(letter))
        return 0;
    *folderName = encodeUtf8(toLower(letter));
    return length;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

std::string DrivePath::tail() const
{
    std::string text;
    for (const std::string &part : parts)
        text += '/' + part;
    return text;
}

std::optional<std::string> driveFolderName(const std::string &letter)
{
    std::string name;
    const size_t length = leadingLetter(letter, &name);
    // The whole string must be used up: "C" and "C:" give "c", while "CD" and "C:/" give nothing.
    if (length == 0 || !(letter.size() == length || (letter.size() == length + 1
                                                      && letter[length] == ':')))
        return std::nullopt;
    return name;
}

std::optional<DrivePath> parseDrivePath(const std::string &path)
{
    DrivePath drivePath;
    const size_t length = leadingLetter(path, &drivePath.letter);
    if (length == 0 || path.size() <= length || path[length] != ':')
        return std::nullopt;
    if (path.size() > length + 1 && !isSeparator(path[length + 1]))
        return std::nullopt;
    // Starts on the separator itself, if there is one; the empty part this yields is skipped like
    // those of doubled separators. For "C:" the loop does not run and parts stays empty.
    size_t start = length + 1;
    while (start < path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // With nothing left to remove, ".." is dropped: "C:\a\..\..\b" gives the single part
            // "b".
            if (!drivePath.parts.empty())
                drivePath.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            drivePath.parts.push_back(part);
        }
        start = end + 1;
    }
    return drivePath;
}

std::string cleanPath(const std::string &path)
{
    if (path.empty())
        return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." already kept cannot be cancelled by the next one, so "a/../../b" becomes
            // "../b" and "../../b" stays whole.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string cleaned;
    for (const std::string &part : parts)
        cleaned += (cleaned.empty() && !absolute ? "" : "/") + part;
    // No parts are left: "/.." gives "/", and "a/.." gives "." rather than an empty path.
    if (cleaned.empty())
        return absolute ? "/" : ".";
    return cleaned;
}

} // namespace SimWindows
