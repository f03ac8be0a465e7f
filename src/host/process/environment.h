// A set of environment variables for a process on some OS, each entry enabled or not.
#pragma once

#include <host/paths/filepath.h>
#include "ostype.h"
#include <host/tarnixhost_global.h>

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace Tarnix {

class TARNIX_HOST_EXPORT Environment
{
public:
    Environment(); // empty, host OS type
    explicit Environment(OsType osType);

    // A copy of this process's environment.
    static Environment systemEnvironment();

    OsType osType() const { return m_osType; }

    // Names are case-insensitive on Windows. Empty names and names with "=" are refused.
    void set(const QString &name, const QString &value, bool enabled = true);
    void unset(const QString &name);

    // Disabled entries count as absent for value() and hasKey().
    QString value(const QString &name) const;
    bool hasKey(const QString &name) const;
    // Any entry, enabled or not.
    bool hasEntry(const QString &name) const;
    bool isEnabled(const QString &name) const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // Order: by name (case-insensitive names on Windows).
    void forEachEntry(const std::function<void(const QString &name, const QString &value,
                                               bool enabled)> &f) const;

    // One pass, values are not expanded again. Linux and Unix types: $NAME and ${NAME}, an
    // unknown or disabled variable becomes empty; a "$" without a name stays. Windows: %NAME%,
    // an unknown one stays as written.
    QString expandVariables(const QString &input) const;

    // PATH split by the OS's separator (";" on Windows, ":" elsewhere), empty parts skipped.
    QStringList pathEntries() const;

    // The first executable file "executable" in PATH, then in additionalDirs, that filter
    // accepts; empty when there is none. A name with a "/" is checked as it is. With a device
    // root, the directories are paths on that device. On Windows, scope adds suffixes.
    FilePath searchInPath(const QString &executable, const FilePaths &additionalDirs = {},
                          const FilePathPredicate &filter = {},
                          FilePath::MatchScope scope = FilePath::WithAnyExeSuffix,
                          const FilePath &deviceRoot = {}) const;

    // Enabled entries as name=value.
    QStringList toStringList() const;
    QProcessEnvironment toProcessEnvironment() const;

    bool operator==(const Environment &other) const;
    bool operator!=(const Environment &other) const { return !(*this == other); }

private:
    struct Entry
    {
        QString name;
        QString value;
        bool enabled = true;
        bool operator==(const Entry &o) const
        {
            return name == o.name && value == o.value && enabled == o.enabled;
        }
    };
    QString keyFor(const QString &name) const;
    const Entry *enabledEntry(const QString &name) const;

    OsType m_osType;
    QMap<QString, Entry> m_entries; // key: the name, upper case on Windows
};

// A variable of this process's environment, or defaultValue when it is not set.
TARNIX_HOST_EXPORT QString tarnixEnvironmentVariable(const QString &name,
                                                     const QString &defaultValue = {});

} // namespace Tarnix
