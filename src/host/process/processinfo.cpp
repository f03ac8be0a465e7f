/*
 * Lists processes either by reading this machine's /proc directly or by running one shell script
 * on a device and parsing what it prints. Both ways yield entries ordered by process id. The
 * parser depends on the script's output order: a P line creates an entry, and the G and link lines
 * after it only complete entries that exist. A process that ends while the list is made is left
 * out or keeps empty fields, while a device run that does not succeed gives an error instead of a
 * partial list.
 */
#include "processinfo.h"

#include "process.h"
#include <host/tr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace Tarnix {

// Builtins only in the loop, so that the whole list costs a few forks: the names come from
// /proc/PID/comm, the groups from /proc/PID/stat (the fifth field, counted after the name,
// which may hold blanks), the executables from one `ls -l` of every /proc/PID/exe link.
QString ProcessInfo::processListScript()
{
    // Cutting up to the last ") " turns "42 (a b) S 1 42 ..." into "S 1 42 ...", so the group is
    // $3 after the set. The final exit 0 matters because ls reports failure when a link cannot be
    // read, and processInfoList() accepts nothing but a run with code 0.
    return QStringLiteral(
        "for d in /proc/[0-9]*; do"
        " c=; read -r c < \"$d/comm\" 2>/dev/null && printf 'P %s %s\\n' \"${d#/proc/}\" \"$c\";"
        " s=; read -r s < \"$d/stat\" 2>/dev/null && s=${s##*) } && set -- $s"
        " && printf 'G %s %s\\n' \"${d#/proc/}\" \"$3\";"
        " done;"
        " LC_ALL=C ls -l /proc/[0-9]*/exe 2>/dev/null; exit 0");
}

// The process group in a line of /proc/PID/stat, or 0.
static qint64 groupOfStat(const QByteArray &stat)
{
    // The name may hold a ')' itself, so the last one ends it.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skipping ") " leaves the state, the parent and the group: "42 (a) b) S 1 40" gives the
    // fields S, 1 and 40, and index 2 is 40. Text that is no number converts to 0, and a negative
    // group becomes 0 too.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 2 ? std::max<qint64>(0, fields.at(2).toLongLong()) : 0;
}

QList<ProcessInfo> ProcessInfo::parseProcessList(const QByteArray &output)
{
    // Keyed by process id, so the final walk over the map gives the promised order without a sort.
    std::map<qint64, ProcessInfo> byId;
    for (const QByteArray &rawLine : output.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        if (line.startsWith("G ")) {
            const QStringList parts = line.mid(2).split(' ');
            bool pidOk = false;
            bool groupOk = false;
            const qint64 pid = parts.value(0).toLongLong(&pidOk);
            const qint64 group = parts.value(1).toLongLong(&groupOk);
            const auto it = byId.find(pid);
            // An empty group, as in "G 42 ", fails the number check and leaves the entry's 0 in
            // place.
            if (parts.size() == 2 && pidOk && groupOk && group >= 0 && it != byId.end())
                it->second.processGroupId = group;
            continue;
        }
        if (line.startsWith("P ")) {
            // Only the first blank after the id separates, since the name may hold more: "P 42 my
            // tool" has it at index 4, giving id 42 and the name "my tool". Without a blank the
            // rest of the line is the id and the name stays empty.
            const int blank = line.indexOf(' ', 2);
            bool ok = false;
            const qint64 pid = line.mid(2, blank < 0 ? -1 : blank - 2).toLongLong(&ok);
            if (!ok || pid <= 0)
                continue;
            ProcessInfo &info = byId[pid];
            info.processId = pid;
            info.commandLine = blank < 0 ? QString() : line.mid(blank + 1);
            continue;
        }
        // lrwxrwxrwx 1 user group 0 Jan  1 00:00 /proc/42/exe -> /usr/bin/sleep
        const int link = line.indexOf(" /proc/");
        const int arrow = line.indexOf(" -> ", link);
        if (link < 0 || arrow < 0)
            continue;
        const QString linkPath = line.mid(link + 1, arrow - link - 1);
        const QStringList parts = linkPath.split('/');
        // "/proc/42/exe" splits into an empty part, "proc", "42" and "exe", hence four parts with
        // the id at index 2.
        if (parts.size() != 4 || parts.at(3) != "exe")
            continue;
        bool ok = false;
        const qint64 pid = parts.at(2).toLongLong(&ok);
        const auto it = byId.find(pid);
        if (!ok || it == byId.end())
            continue; // ended between the two reads
        QString target = line.mid(arrow + 4);
        // An executable replaced while it runs reads "/path (deleted)".
        if (target.endsWith(" (deleted)"))
            target.chop(10);
        it->second.executable = target;
    }
    QList<ProcessInfo> result;
    result.reserve(int(byId.size()));
    for (const auto &entry : byId)
        result.append(entry.second);
    return result;
}

static QList<ProcessInfo> localProcessInfoList()
{
    QList<ProcessInfo> result;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // /proc also holds directories such as "sys" that are no processes; their names do not
        // convert to a number.
        if (!ok || pid <= 0)
            continue;
        ProcessInfo info;
        info.processId = pid;
        QFile comm("/proc/" + entry + "/comm");
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        info.commandLine = QString::fromUtf8(comm.readAll()).trimmed();
        info.executable = QFileInfo("/proc/" + entry + "/exe").symLinkTarget();
        QFile stat("/proc/" + entry + "/stat");
        if (stat.open(QIODevice::ReadOnly))
            info.processGroupId = groupOfStat(stat.readAll());
        result.append(info);
    }
    // The directory listing is in text order, where "10" comes before "9", so a sort by number is
    // needed.
    std::sort(result.begin(), result.end(),
              [](const ProcessInfo &a, const ProcessInfo &b) { return a.processId < b.processId; });
    return result;
}

Result<QList<ProcessInfo>> ProcessInfo::processInfoList(const FilePath &root)
{
    if (root.isLocal())
        return localProcessInfoList();

    Process process;
    process.setCommand(
        CommandLine(root.withNewPath("/bin/sh"), {"-c", processListScript()}));
    process.runBlocking(std::chrono::seconds(10));
    // Checked before parsing, so that the output of a run cut off by the time-out is not taken for
    // a whole list.
    if (process.result() != ProcessResult::FinishedWithSuccess)
        return ResultError(Tr::tr("Could not list the processes of \"%1\": %2")
                               .arg(root.toUserOutput(),
                                    process.exitMessage(FailureMessageFormat::WithStdErr)));
    return parseProcessList(process.rawStdOut());
}

} // namespace Tarnix
