/*
 * Turns the text of a configuration file into a WslConf in one pass over its lines. The loop
 * remembers the latest section header and applies each key under it; unknown sections, unknown
 * keys and lines without "=" are skipped without an error. Settings that never occur keep the
 * defaults of the class.
 */
#include "wslconf.h"

#include "fileutil.h"

namespace WslStandin {

// Every other text, an empty one included, counts as true.
static bool isFalse(const std::string &value)
{
    const std::string lower = toLowerAscii(value);
    return lower == "false" || lower == "0" || lower == "no" || lower == "off";
}

// INI style as WSL reads it: "#" and ";" start comment lines, section names and keys ignore
// case, a value in double quotes loses them.
WslConf WslConf::parse(const std::string &text)
{
    WslConf conf;
    std::string section;
    bool rootSeen = false;
    for (const std::string &rawLine : splitLines(text)) {
        const std::string line = trimmed(rawLine);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = toLowerAscii(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        // Split at the first "=", so a value may itself contain "=".
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = toLowerAscii(trimmed(line.substr(0, equals)));
        std::string value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The first non-empty root wins; for the other keys the last line wins.
        if (section == "automount" && key == "root" && !rootSeen) {
            // "/data/" becomes "/data", but a lone "/" stays.
            while (value.size() > 1 && value.back() == '/')
                value.pop_back();
            if (!value.empty()) {
                conf.automountRoot = value;
                rootSeen = true;
            }
        } else if (section == "automount" && key == "enabled") {
            conf.automountEnabled = !isFalse(value);
        } else if (section == "interop" && key == "appendwindowspath") {
            conf.appendWindowsPath = !isFalse(value);
        } else if (section == "user" && key == "default") {
            conf.defaultUser = value;
        }
    }
    return conf;
}

} // namespace WslStandin
