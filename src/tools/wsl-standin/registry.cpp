/*
 * Translates between the small text files below the root and the structs of the registry. Nothing
 * is cached: each query reads its file again, so a change made by another process shows up in the
 * next call. Readers tolerate missing files and unknown keys by keeping defaults, while writers
 * replace a whole file and report success as a bool. Names typed by a user go through
 * findDistribution() first, whose result is the installed name that distribution() and isRunning()
 * take.
 */
#include "registry.h"

#include "fileutil.h"
#include "runningdistribution.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace WslStandin {

// "key value" lines; the value is the rest of the line after the first blank.
static std::vector<std::pair<std::string, std::string>> readSettings(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> settings;
    const std::optional<std::string> text = readFile(path);
    // An unreadable file looks like an empty one, so callers keep the defaults of their structs.
    if (!text)
        return settings;
    for (const std::string &line : splitLines(*text)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first blank separates, so "windows-path C:\Program Files" keeps the blank
        // inside its value. A key alone gets an empty value.
        const std::string::size_type blank = line.find(' ');
        if (blank == std::string::npos)
            settings.emplace_back(line, std::string());
        else
            settings.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    return settings;
}

Registry::Registry(Layout layout) : m_layout(std::move(layout)) { }

bool Registry::exists() const
{
    return isDirectory(m_layout.root());
}

std::optional<ListingKnob> Registry::listingKnobFromName(const std::string &name)
{
    // The match is exact, including case; the caller decides what an unknown name means.
    if (name == "ok")
        return ListingKnob::Ok;
    if (name == "fails")
        return ListingKnob::Fails;
    if (name == "hangs")
        return ListingKnob::Hangs;
    if (name == "garbage")
        return ListingKnob::Garbage;
    return std::nullopt;
}

std::string Registry::listingKnobName(ListingKnob knob)
{
    switch (knob) {
    case ListingKnob::Fails:
        return "fails";
    case ListingKnob::Hangs:
        return "hangs";
    case ListingKnob::Garbage:
        return "garbage";
    case ListingKnob::Ok:
        break;
    }
    // Reached for Ok and for a value outside the enum, so the text written is always one that
    // listingKnobFromName() accepts.
    return "ok";
}

Knobs Registry::knobs() const
{
    Knobs knobs;
    // Entries are applied in file order, so the last of several equal keys wins.
    for (const auto &[key, value] : readSettings(m_layout.knobsFile())) {
        // Text that is no number counts as 0 and negative values are raised to 0. An unknown
        // listing name means Ok, while an empty windows-path does replace the default.
        if (key == "latency-ms")
            knobs.latencyMs = std::max(0, std::atoi(value.c_str()));
        else if (key == "listing")
            knobs.listing = listingKnobFromName(value).value_or(ListingKnob::Ok);
        else if (key == "windows-path")
            knobs.windowsPath = value;
    }
    return knobs;
}

bool Registry::writeKnobs(const Knobs &knobs) const
{
    // The keys must stay those that knobs() compares with. All knobs are written, so to change
    // one, start from the result of knobs() or the others are reset.
    return writeFileAtomically(m_layout.knobsFile(),
                               "latency-ms " + std::to_string(knobs.latencyMs) + "\nlisting "
                                   + listingKnobName(knobs.listing) + "\nwindows-path "
                                   + knobs.windowsPath + '\n');
}

std::vector<Drive> Registry::drives() const
{
    return SimWindows::readDriveTable(m_layout);
}

bool Registry::writeDrives(const std::vector<Drive> &drives) const
{
    return writeFileAtomically(m_layout.driveTypesFile(), SimWindows::formatDriveTable(drives));
}

std::vector<std::string> Registry::distributionNames() const
{
    std::vector<std::string> names;
    // A missing list means that nothing is installed; empty lines are skipped.
    if (const std::optional<std::string> text = readFile(m_layout.distributionList())) {
        for (const std::string &line : splitLines(*text)) {
            if (!line.empty())
                names.push_back(line);
        }
    }
    return names;
}

bool Registry::writeDistributionNames(const std::vector<std::string> &names) const
{
    // The order matters: defaultDistribution() falls back to the first name.
    std::string text;
    for (const std::string &name : names)
        text += name + '\n';
    return writeFileAtomically(m_layout.distributionList(), text);
}

std::optional<std::string> Registry::findDistribution(const std::string &name) const
{
    // Returns the spelling from the list, not the one asked for: "debian" finds "Debian". If two
    // entries differ only in case, the first wins.
    const std::string wanted = toLowerAscii(name);
    for (const std::string &installed : distributionNames()) {
        if (toLowerAscii(installed) == wanted)
            return installed;
    }
    return std::nullopt;
}

std::string Registry::defaultDistribution() const
{
    const std::vector<std::string> names = distributionNames();
    if (names.empty())
        return {};
    // The stored name counts only while it is still in the list. It is trimmed because
    // writeDefaultDistribution() ends it with a line break.
    if (const std::optional<std::string> text = readFile(m_layout.defaultDistributionFile())) {
        const std::string wanted = toLowerAscii(trimmed(*text));
        for (const std::string &name : names) {
            if (toLowerAscii(name) == wanted)
                return name;
        }
    }
    // As Windows does when the default goes away: the next installed one takes over.
    return names.front();
}

bool Registry::writeDefaultDistribution(const std::string &name) const
{
    // The name is not checked against the list here; defaultDistribution() does that when it reads
    // it.
    return writeFileAtomically(m_layout.defaultDistributionFile(), name + '\n');
}

std::optional<DistributionInfo> Registry::distribution(const std::string &installedName) const
{
    // The directory decides, not the list or the configuration file: without the latter the
    // defaults apply.
    if (!isDirectory(m_layout.distributionDirectory(installedName)))
        return std::nullopt;
    DistributionInfo info;
    info.name = installedName;
    for (const auto &[key, value] : readSettings(m_layout.distributionConfig(installedName))) {
        // An empty user keeps "root", whereas an empty architecture is a valid value and is taken
        // over.
        if (key == "default-user" && !value.empty())
            info.defaultUser = value;
        else if (key == "architecture")
            info.architecture = value;
        else if (key == "version")
            info.version = std::atoi(value.c_str());
        else if (key == "never-answers")
            info.neverAnswers = value == "yes";
    }
    return info;
}

bool Registry::writeDistribution(const DistributionInfo &info) const
{
    // The name itself is not stored, only used to find the file; distribution() fills it in from
    // its argument.
    return writeFileAtomically(m_layout.distributionConfig(info.name),
                               "default-user " + info.defaultUser + "\narchitecture "
                                   + info.architecture + "\nversion " + std::to_string(info.version)
                                   + "\nnever-answers " + (info.neverAnswers ? "yes" : "no")
                                   + '\n');
}

bool Registry::isRunning(const std::string &installedName) const
{
    // The answer comes from probing a lock, not from a stored state, and may be outdated as soon
    // as it is returned.
    return RunningDistribution::isRunning(m_layout, installedName);
}

} // namespace WslStandin
