// The state of a simulated Windows: knobs, drive table and installed distributions, read and
// written as small text files of "key value" lines below the root (see Layout).
#pragma once

#include <simwindows/drivetable.h>
#include <simwindows/layout.h>

#include <optional>
#include <string>
#include <vector>

namespace WslStandin {

using SimWindows::Drive;
using SimWindows::Layout;

enum class ListingKnob { Ok, Fails, Hangs, Garbage };

struct Knobs
{
    int latencyMs = 0;
    ListingKnob listing = ListingKnob::Ok;
    // The Windows PATH that distributions append to their own (Windows syntax).
    std::string windowsPath = "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";
};

struct DistributionInfo
{
    std::string name; // as installed; looked up without regard to case
    std::string defaultUser = "root";
    std::string architecture; // empty: the host's
    int version = 2;
    bool neverAnswers = false;
};

class Registry
{
public:
    explicit Registry(Layout layout);

    const Layout &layout() const { return m_layout; }
    bool exists() const;

    Knobs knobs() const;
    bool writeKnobs(const Knobs &knobs) const;
    static std::optional<ListingKnob> listingKnobFromName(const std::string &name);
    static std::string listingKnobName(ListingKnob knob);

    std::vector<Drive> drives() const;
    bool writeDrives(const std::vector<Drive> &drives) const;

    std::vector<std::string> distributionNames() const; // in the order of installation
    bool writeDistributionNames(const std::vector<std::string> &names) const;
    // The installed name that matches without regard to case.
    std::optional<std::string> findDistribution(const std::string &name) const;
    std::string defaultDistribution() const; // empty when none is installed
    bool writeDefaultDistribution(const std::string &name) const;
    std::optional<DistributionInfo> distribution(const std::string &installedName) const;
    bool writeDistribution(const DistributionInfo &info) const;

    // While the distribution's init lives (see RunningDistribution).
    bool isRunning(const std::string &installedName) const;

private:
    Layout m_layout;
};

} // namespace WslStandin
