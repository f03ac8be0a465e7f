// Text that wsl.exe prints itself (listings, messages), as Windows' wsl.exe does: lines ended by
// CR LF, in UTF-16LE without a byte-order mark unless WSL_UTF8=1 asks for UTF-8.
#pragma once

#include <string>

namespace WslStandin {

class OwnText
{
public:
    OwnText(); // picks the encoding from the environment
    explicit OwnText(bool utf8) : m_utf8(utf8) { }

    void addLine(const std::string &utf8Line = {});
    void addLines(const std::string &utf8Text); // "\n"-separated
    std::string bytes() const;
    bool writeTo(int fd) const;

    static std::string utf8ToUtf16Le(const std::string &utf8);

private:
    bool m_utf8;
    std::string m_text;
};

} // namespace WslStandin
