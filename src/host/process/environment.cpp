#include "environment.h"

#include <host/tarnixassert.h>

#include <QSet>

namespace Tarnix {

Environment::Environment() : m_osType(hostOsType()) { }

Environment::Environment(OsType osType) : m_osType(osType) { }

Environment Environment::systemEnvironment()
{
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QStringList names = system.keys();
    for (const QString &name : names) {
        // Windows keeps per-drive directories as "=C:" entries; they are not variables.
        if (!name.isEmpty() && !name.contains(u'='))
            env.set(name, system.value(name));
    }
    return env;
}

// On Windows "Path" and "PATH" both lead to the key "PATH"; elsewhere they are two variables.
// Access to m_entries by name must use this key, or it misses entries.
QString Environment::keyFor(const QString &name) const
{
    return m_osType == OsTypeWindows ? name.toUpper() : name;
}

// Null stands for both a missing and a disabled entry. The pointer leads into m_entries, so do not
// keep it across set() or unset().
const Environment::Entry *Environment::enabledEntry(const QString &name) const
{
    const auto it = m_entries.constFind(keyFor(name));
    if (it == m_entries.constEnd() || !it->enabled)
        return nullptr;
    return &*it;
}

void Environment::set(const QString &name, const QString &value, bool enabled)
{
    // With "=" in a name, the name=value strings of toStringList() could not be split back
    // reliably.
    TARNIX_ASSERT(!name.isEmpty() && !name.contains(u'='), return );
    const QString key = keyFor(name);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        m_entries.insert(key, Entry {name, value, enabled});
        return;
    }
    // Windows keeps the spelling of the name that was set first.
    it->value = value;
    // Since enabled defaults to true, a plain set(name, value) also switches a disabled entry back
    // on.
    it->enabled = enabled;
}

void Environment::unset(const QString &name)
{
    m_entries.remove(keyFor(name));
}

// An absent variable and one set to an empty value look alike here; hasKey() tells them apart.
QString Environment::value(const QString &name) const
{
    const Entry *entry = enabledEntry(name);
    return entry ? entry->value : QString();
}

bool Environment::hasKey(const QString &name) const
{
    return enabledEntry(name) != nullptr;
}

bool Environment::hasEntry(const QString &name) const
{
    return m_entries.contains(keyFor(name));
}

bool Environment::isEnabled(const QString &name) const
{
    return hasKey(name);
}

void Environment::forEachEntry(
    const std::function<void(const QString &, const QString &, bool)> &f) const
{
    for (const Entry &entry : m_entries)
        f(entry.name, entry.value, entry.enabled);
}

// ASCII only, and no digit at the start, so "$1" stays text during expansion.
static bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

static bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

QString Environment::expandVariables(const QString &input) const
{
    QString result;
    result.reserve(input.size());
    const qsizetype n = input.size();

    if (m_osType == OsTypeWindows) {
        qsizetype i = 0;
        while (i < n) {
            const QChar c = input.at(i);
            if (c == u'%') {
                const qsizetype end = input.indexOf(u'%', i + 1);
                // end is -1 without a closing "%" and i + 1 for "%%", so this one test rejects
                // both.
                if (end > i + 1) {
                    const QString name = input.mid(i + 1, end - i - 1);
                    // The entry is needed instead of value(): a variable set to empty is replaced
                    // by nothing, but an unknown one must stay as written.
                    if (const Entry *entry = enabledEntry(name)) {
                        result.append(entry->value);
                        i = end + 1;
                        continue;
                    }
                }
                // Not a known variable: this "%" is text, the next one may open a name.
            }
            // Only one character is consumed, so with x unknown, "100%x%PATH%" gives "100%x"
            // followed by the value of PATH.
            result.append(c);
            ++i;
        }
        return result;
    }

    qsizetype i = 0;
    while (i < n) {
        const QChar c = input.at(i);
        if (c == u'$' && i + 1 < n) {
            if (input.at(i + 1) == u'{') {
                const qsizetype end = input.indexOf(u'}', i + 2);
                // A missing "}" leaves the name empty and thus invalid. For an invalid name only
                // the "$" is copied and scanning goes on behind it, so in "${A$B}" the inner $B is
                // still expanded.
                const QString name = end < 0 ? QString() : input.mid(i + 2, end - i - 2);
                bool valid = !name.isEmpty() && isNameStart(name.at(0));
                for (const QChar nc : name)
                    valid = valid && isNameChar(nc);
                if (valid) {
                    result.append(value(name));
                    i = end + 1;
                    continue;
                }
            } else if (isNameStart(input.at(i + 1))) {
                // Takes the longest name: "$HOME2" reads HOME2. For "$HOME/bin", end stops at 5,
                // the name is the 4 characters from 1, and "/bin" is copied as text.
                qsizetype end = i + 2;
                while (end < n && isNameChar(input.at(end)))
                    ++end;
                result.append(value(input.mid(i + 1, end - i - 1)));
                i = end;
                continue;
            }
        }
        result.append(c);
        ++i;
    }
    return result;
}

QStringList Environment::pathEntries() const
{
    const QChar separator = m_osType == OsTypeWindows ? u';' : u':';
    return value(QStringLiteral("PATH")).split(separator, Qt::SkipEmptyParts);
}

// The file names that stand for "executable" on Windows under scope.
static QStringList windowsCandidates(const QString &executable, FilePath::MatchScope scope,
                                     const QString &pathExt)
{
    QStringList suffixes;
    switch (scope) {
    case FilePath::ExactMatchOnly:
        return {executable};
    case FilePath::WithExeSuffix:
        suffixes = {QStringLiteral(".exe")};
        break;
    case FilePath::WithBatSuffix:
        suffixes = {QStringLiteral(".bat")};
        break;
    case FilePath::WithExeOrBatSuffix:
        suffixes = {QStringLiteral(".exe"), QStringLiteral(".bat")};
        break;
    case FilePath::WithAnyExeSuffix:
        // The order of the suffixes is the order of preference within a directory.
        suffixes = pathExt.isEmpty() ? QStringList {QStringLiteral(".com"), QStringLiteral(".exe"),
                                                    QStringLiteral(".bat"), QStringLiteral(".cmd")}
                                     : pathExt.toLower().split(u';', Qt::SkipEmptyParts);
        break;
    }
    // "tool.exe" is not tried as "tool.exe.exe", but a suffix outside the scope does not count:
    // WithBatSuffix turns it into "tool.exe.bat".
    for (const QString &suffix : std::as_const(suffixes)) {
        if (executable.endsWith(suffix, Qt::CaseInsensitive))
            return {executable};
    }
    QStringList candidates;
    for (const QString &suffix : std::as_const(suffixes))
        candidates.append(executable + suffix);
    return candidates;
}

FilePath Environment::searchInPath(const QString &executable, const FilePaths &additionalDirs,
                                   const FilePathPredicate &filter, FilePath::MatchScope scope,
                                   const FilePath &deviceRoot) const
{
    if (executable.isEmpty())
        return {};

    const bool windows = m_osType == OsTypeWindows;
    const QStringList names = windows ? windowsCandidates(executable, scope, value("PATHEXT"))
                                      : QStringList {executable};
    const auto toPath = [&deviceRoot](const QString &text) {
        return deviceRoot.isEmpty() ? FilePath::fromUserInput(text) : deviceRoot.withNewPath(text);
    };
    // On Windows a candidate that ends in one of the scope's suffixes is a program by that:
    // PATHEXT may name script suffixes that the file system does not take for programs.
    const bool suffixMakesProgram = windows && scope != FilePath::ExactMatchOnly;
    const auto accept = [&filter, suffixMakesProgram](const FilePath &candidate) {
        const bool program = suffixMakesProgram ? candidate.isFile() : candidate.isExecutableFile();
        return program && (!filter || filter(candidate));
    };

    // A name with a directory part is not looked up (as execvp and CreateProcess do).
    if (executable.contains(u'/') || (windows && executable.contains(u'\\'))) {
        for (const QString &name : names) {
            const FilePath candidate = toPath(name);
            if (accept(candidate))
                return candidate;
        }
        return {};
    }

    FilePaths dirs;
    for (const QString &entry : pathEntries())
        dirs.append(toPath(entry));
    dirs.append(additionalDirs);

    QSet<FilePath> seen;
    for (const FilePath &dir : std::as_const(dirs)) {
        if (dir.isEmpty() || seen.contains(dir))
            continue;
        seen.insert(dir);
        for (const QString &name : names) {
            const FilePath candidate = dir.pathAppended(name);
            if (accept(candidate))
                return candidate;
        }
    }
    return {};
}

QStringList Environment::toStringList() const
{
    QStringList result;
    for (const Entry &entry : m_entries) {
        if (entry.enabled)
            result.append(entry.name + u'=' + entry.value);
    }
    return result;
}

QProcessEnvironment Environment::toProcessEnvironment() const
{
    QProcessEnvironment result;
    for (const Entry &entry : m_entries) {
        // QProcessEnvironment has no disabled state, so the entry is left out; inserting it empty
        // would still define the variable.
        if (entry.enabled)
            result.insert(entry.name, entry.value);
    }
    return result;
}

// Stricter than lookup: a disabled entry differs from a missing one, and on Windows so do the
// spellings "Path" and "PATH".
bool Environment::operator==(const Environment &other) const
{
    return m_osType == other.m_osType && m_entries == other.m_entries;
}

QString tarnixEnvironmentVariable(const QString &name, const QString &defaultValue)
{
    const QByteArray key = name.toLocal8Bit();
    // A variable that is set but empty yields an empty string, not defaultValue.
    if (!qEnvironmentVariableIsSet(key.constData()))
        return defaultValue;
    return qEnvironmentVariable(key.constData());
}

} // namespace Tarnix
