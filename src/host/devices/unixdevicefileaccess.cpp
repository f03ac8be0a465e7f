/*
 * Carries out file operations on a device by running short /bin/sh scripts there, with paths
 * passed as arguments. A method checks that its paths are absolute, sends its script through
 * runInShell() to runOnDevice(), and has succeeded() or done() turn the exit code into a value or
 * an error naming the path at fault. Listings and file information share one text record, read by
 * parseRecord(). Writes go to a temporary beside the target and are renamed over it where
 * possible, either in one run or piece by piece through ShellWriter. The lister found by the first
 * listing is the state remembered between calls, guarded by m_mutex.
 */
#include "unixdevicefileaccess.h"

#include <QRandomGenerator>

#include <host/tr.h>

#include <QMutexLocker>

namespace Tarnix {

namespace {

// Every script starts so: messages and number formats of the C locale.
const char prelude[] = "LC_ALL=C; export LC_ALL\n";

// The exit codes with which the scripts report a fault of their first path; the second path's
// are 10 higher. Other codes are the tools' own, reported with their standard error.
enum ExitCode {
    // The scripts spell these codes as plain numbers, such as "exit 71", so a value changed here
    // has to be changed in every script that uses it.
    NoSuchFile = 71,
    NotADirectory = 72,
    PermissionDenied = 73,
    IsADirectory = 74,
    NotAFile = 75,
    NotASymLink = 76,
    ExistsAlready = 77,
    // The error names the parent directory of the path, not the path itself.
    NoSuchParent = 78,
    // Codes from 90 on have no variant for a second path: UnixErrors::of() takes off 10 only
    // between 81 and 88.
    WriteFailed = 90, // the target is as it was; the reason on standard error
    WriteInPlaceFailed = 91, // the target was written in place and may be incomplete
    FileReplaced = 92 // another file took the path's place during a read
};

// One entry as the scripts describe it: "<L|-><type> <size> <mtime> <mode> <links> <rwx>",
// type f, d, l or - (missing, so also a dangling link) or another letter (special files).
// The GNU lister prints the time with a fraction; it is cut to whole seconds as stat gives.
const char recordFunction[] = R"sh(rec() {
  if [ -L "$1" ]; then l=L; else l=-; fi
  if [ -d "$1" ]; then t=d; elif [ -f "$1" ]; then t=f; elif [ -e "$1" ]; then t=o
  else printf '%s- 0 0 0 0 ---' "$l"; return 0; fi
  r=-; w=-; x=-
  [ -r "$1" ] && r=r; [ -w "$1" ] && w=w; [ -x "$1" ] && x=x
  s=$(stat -L -c '%s %Y %a %h' -- "$1") || return 1
  printf '%s%s %s %s%s%s' "$l" "$t" "$s" "$r" "$w" "$x"
}
)sh";

// Runs in front of either lister. Reading a directory gives its names, but reaching the entries
// for their details also needs the execute permission, so both are asked for.
const char listingChecks[] = R"sh([ -e "$1" ] || exit 71
[ -d "$1" ] || exit 72
{ [ -r "$1" ] && [ -x "$1" ]; } || exit 73
)sh";

// With -L the information is of what a link leads to; -xtype l then tells links apart, and
// links to directories are not descended into.
const char gnuFindListing[] = R"sh(find -L "$1" -mindepth 1 $DEPTH \( -xtype l -printf L -o -printf - \) -printf '%y %s %T@ %m %n ' \( -readable -printf r -o -printf - \) \( -writable -printf w -o -printf - \) \( -executable -printf x -o -printf - \) -printf ' %p\0' \( -xtype l -type d -prune -o -true \)
)sh";

// The same records from one find that hands the entries to one shell ($2 is its script). The
// trailing "/" lets the start follow a link to a directory, as -L does above.
const char loopListing[] = R"sh(case $1 in */) d=$1 ;; *) d=$1/ ;; esac
find "$d" -mindepth 1 $DEPTH -exec sh -c "$2" sh {} +
)sh";

// The script handed to the inner shell of loopListing as $2. Being an argument, it needs no second
// level of quoting. Each record ends in a NUL because a path may hold a newline. When stat fails,
// rec() prints nothing and returns 1, and the "&&" then leaves the entry out.
QString loopScript()
{
    return QString::fromLatin1(recordFunction)
        + QLatin1String(R"sh(for f do rec "$f" && printf ' %s\0' "$f"; done
)sh");
}

QString withDepth(const char *script, bool recursive)
{
    // $DEPTH is filled in here on the host and is never a variable of the shell. A recursive
    // listing gets nothing in its place, a flat one "-maxdepth 1".
    return QString::fromLatin1(script).replace(QLatin1String("$DEPTH"),
                                               recursive ? QString() : QStringLiteral("-maxdepth 1"));
}

QFileDevice::Permissions permissionsFromMode(uint mode, QByteArrayView rwx)
{
    // Ordered from the lowest bit of the mode upwards, so index i belongs to bit i. Octal 644 has
    // bits 2, 5, 7 and 8 set: ReadOther, ReadGroup, WriteOwner and ReadOwner.
    // modeFromPermissions() depends on the same order.
    static const QFileDevice::Permission bits[] = {
        QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
        QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
        QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner};
    QFileDevice::Permissions permissions;
    // Bits above the ninth, such as set-user-id, have no counterpart in the flags and are dropped.
    for (int i = 0; i < 9; ++i) {
        if (mode & (1u << i))
            permissions |= bits[i];
    }
    // The User flags come from the shell's own tests, not from the mode, because they say what the
    // account that runs the scripts may do. For root or with access lists the two can differ.
    if (rwx.size() == 3) {
        if (rwx.at(0) == 'r')
            permissions |= QFileDevice::ReadUser;
        if (rwx.at(1) == 'w')
            permissions |= QFileDevice::WriteUser;
        if (rwx.at(2) == 'x')
            permissions |= QFileDevice::ExeUser;
    }
    return permissions;
}

// The reverse of permissionsFromMode() for owner, group and other. The User flags are ignored:
// they describe the current account and have no bit of their own. ReadOwner and WriteOwner give
// 256 + 128 = 384, which is octal 600.
uint modeFromPermissions(QFileDevice::Permissions permissions)
{
    static const QFileDevice::Permission bits[] = {
        QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
        QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
        QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner};
    uint mode = 0;
    for (int i = 0; i < 9; ++i) {
        if (permissions.testFlag(bits[i]))
            mode |= 1u << i;
    }
    return mode;
}

// The six fields of a record; *rest is what follows them (a listing's path). False when the
// text is no record.
bool parseRecord(QByteArrayView text, FilePathInfo *info, QByteArrayView *rest = nullptr)
{
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    qsizetype restStart = -1;
    // Splits at single blanks and stops after six fields, so blanks in a path survive. "-f 12
    // 1700000000 644 1 rw- /a b" gives the six fields and leaves "/a b" as the rest.
    while (fields.size() < 6) {
        const qsizetype blank = text.indexOf(' ', start);
        const qsizetype end = blank < 0 ? text.size() : blank;
        fields.append(text.sliced(start, end - start));
        if (blank < 0)
            break;
        start = blank + 1;
        restStart = start;
    }
    // A missing entry has six fields as well ("-- 0 0 0 0 ---"), so fewer mean text that is no
    // record.
    if (fields.size() != 6 || fields.at(0).size() != 2)
        return false;
    if (rest)
        *rest = restStart >= 0 ? text.sliced(restStart) : QByteArrayView();

    const char link = fields.at(0).at(0);
    const char type = fields.at(0).at(1);
    *info = FilePathInfo();
    // Set before the type is looked at, so a dangling link is reported as a link whose type is
    // Missing.
    info->isSymLink = link == 'L';
    switch (type) {
    case 'f': info->type = FilePathInfo::File; break;
    case 'd': info->type = FilePathInfo::Directory; break;
    // GNU find gives l for a link that leads nowhere, rec() gives -. Both end here with success,
    // as the remaining fields hold nothing of use.
    case 'l':
    case '-': info->type = FilePathInfo::Missing; return true;
    default: info->type = FilePathInfo::Other; break;
    }
    bool ok = true;
    info->size = fields.at(1).toLongLong(&ok);
    if (!ok)
        return false;
    const QByteArrayView time = fields.at(2);
    // "1700000000.5000000000" from GNU find and "1700000000" from stat both become 1700000000, so
    // the two listers report equal times.
    const qsizetype dot = time.indexOf('.');
    const qint64 seconds = (dot < 0 ? time : time.first(dot)).toLongLong(&ok);
    if (!ok)
        return false;
    info->lastModified = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // The mode is printed in octal, hence base 8: "644" is 420 and not 644.
    const uint mode = fields.at(3).toUInt(&ok, 8);
    if (!ok)
        return false;
    info->permissions = permissionsFromMode(mode, fields.at(5));
    info->linkCount = fields.at(4).toInt(&ok);
    return ok;
}

// Takes off the one newline the tool adds and nothing else. Trimming would damage a path that ends
// in a blank, and a newline inside a path is kept as well, so the result can span more than one
// line.
QString firstLine(const QByteArray &output)
{
    QByteArray line = output;
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

UnixDeviceFileAccess::UnixDeviceFileAccess() = default;

UnixDeviceFileAccess::~UnixDeviceFileAccess() = default;

Result<RunResult> UnixDeviceFileAccess::runInShell(const QString &script, const QStringList &args,
                                                   const QByteArray &input) const
{
    // After -c and the script, "sh" becomes $0, so the caller's first argument is $1. Paths travel
    // as arguments and are not pasted into the script text, so quotes, blanks or dollar signs in
    // them are not interpreted.
    QStringList arguments {"-c", QLatin1String(prelude) + script, "sh"};
    arguments += args;
    // The arguments are quoted by the Linux rules whatever system the host runs, because a Unix
    // shell reads them.
    const CommandLine command(FilePath::fromParts({}, {}, u"/bin/sh"),
                              ProcessArgs::joinArgs(arguments, OsTypeLinux), Raw);
    return runOnDevice(command, input);
}

namespace {

// Paths go to the shell as they are: only absolute ones, so that none is read as an option.
Result<> checkAbsolute(const FilePath &filePath)
{
    // Some commands below, such as chmod and mktemp, get their path without a "--" in front and
    // rely on this leading slash.
    if (filePath.path().startsWith(u'/'))
        return ResultOk;
    return ResultError(
        Tr::tr("\"%1\" is not an absolute path.").arg(filePath.toUserOutput()));
}

} // namespace

// The error of a run that did not succeed, naming the path that the exit code blames.
class UnixErrors : public DeviceFileAccess
{
public:
    // A command that failed on many files (a recursive remove) says so once a file: the
    // message tells how many and shows the first few, so that it stays readable.
    static QString condensed(const QByteArray &stdErr)
    {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(stdErr).split(u'\n')) {
            if (const QString text = line.simplified(); !text.isEmpty())
                lines << text;
        }
        constexpr int shown = 3;
        // Four lines are still shown in full, since a summary would hide just one of them. Five
        // lines become "5 failures, the first 3: ..." with three of them joined by semicolons.
        if (lines.size() <= shown + 1)
            return lines.join(u' ');
        return Tr::tr("%1 failures, the first %2: %3")
            .arg(lines.size())
            .arg(shown)
            .arg(lines.mid(0, shown).join(QStringLiteral("; ")));
    }

    // Turns a run into one error. A run that did not take place keeps its own message, a known
    // exit code gives the matching fixed error, and other codes are reported with the tools'
    // standard error.
    static ResultError of(const Result<RunResult> &run, FileOperation action,
                          const FilePath &first, const FilePath &second = {})
    {
        if (!run)
            return ResultError(run.error());
        const int code = run->exitCode;
        // 84 from copyFile() becomes 74 on the target: a directory is in the way. Without a second
        // path the code keeps its value and ends up in the default case.
        const bool onSecond = code >= 81 && code <= 88 && !second.isEmpty();
        const FilePath &path = onSecond ? second : first;
        switch (onSecond ? code - 10 : code) {
        case NoSuchFile: return noSuchFile(path);
        case NotADirectory: return notADirectory(path);
        case PermissionDenied: return permissionDenied(path);
        case IsADirectory: return isADirectory(path);
        case NotAFile: return notAFile(path);
        case NotASymLink: return notASymLink(path);
        case ExistsAlready: return failed(action, path, Tr::tr("it exists already"));
        case NoSuchParent: return noSuchFile(path.parentDir().isEmpty() ? path : path.parentDir());
        case WriteFailed: return writeFailed(path, reason(*run));
        case WriteInPlaceFailed: return writeInPlaceFailed(path, reason(*run));
        case FileReplaced:
            return failed(FileOperation::Read, path, Tr::tr("another file took its place meanwhile"));
        default: break;
        }
        // Whatever else ended a write (a killed run, a launcher that failed) left the target
        // as it was: the new contents went to a temporary.
        if (action == FileOperation::Write)
            return writeFailed(first, reason(*run));
        return failed(action, first, reason(*run));
    }
    // A tool that fails silently would leave an empty message, so the exit code stands in for the
    // text.
    static QString reason(const RunResult &run)
    {
        QString text = condensed(run.stdErr);
        if (text.isEmpty())
            text = Tr::tr("the command ended with exit code %1").arg(run.exitCode);
        return text;
    }
};

// The value of a run that succeeded, or its error.
static Result<RunResult> succeeded(const Result<RunResult> &run, FileOperation action,
                                   const FilePath &first, const FilePath &second = {})
{
    // Both conditions matter: a run can take place and still end with a code other than 0.
    if (run && run->exitCode == 0)
        return run;
    return UnixErrors::of(run, action, first, second);
}

// For operations whose output is of no interest: keeps the error and drops the rest.
static Result<> done(const Result<RunResult> &run, FileOperation action, const FilePath &first,
                     const FilePath &second = {})
{
    const Result<RunResult> result = succeeded(run, action, first, second);
    if (!result)
        return ResultError(result.error());
    return ResultOk;
}

// Everything that prevents an answer gives false, including a relative path and a run that could
// not take place. A false therefore does not prove that the file is missing.
bool UnixDeviceFileAccess::test(const char *script, const FilePath &filePath) const
{
    if (!checkAbsolute(filePath))
        return false;
    const Result<RunResult> run = runInShell(QString::fromLatin1(script), {filePath.path()});
    return run && run->exitCode == 0;
}

// The -f and -x tests follow links, so a link to an executable file counts. The same holds for the
// queries below, except isSymLink().
bool UnixDeviceFileAccess::isExecutableFile(const FilePath &filePath) const
{
    return test(R"sh([ -f "$1" ] && [ -x "$1" ])sh", filePath);
}

bool UnixDeviceFileAccess::isReadableFile(const FilePath &filePath) const
{
    return test(R"sh([ -f "$1" ] && [ -r "$1" ])sh", filePath);
}

bool UnixDeviceFileAccess::isWritableFile(const FilePath &filePath) const
{
    return test(R"sh([ -f "$1" ] && [ -w "$1" ])sh", filePath);
}

// Asks for the read permission alone; iterateDirectory() wants the execute permission as well, so
// a directory can pass here and still fail to list.
bool UnixDeviceFileAccess::isReadableDirectory(const FilePath &filePath) const
{
    return test(R"sh([ -d "$1" ] && [ -r "$1" ])sh", filePath);
}

bool UnixDeviceFileAccess::isWritableDirectory(const FilePath &filePath) const
{
    return test(R"sh([ -d "$1" ] && [ -w "$1" ])sh", filePath);
}

bool UnixDeviceFileAccess::isFile(const FilePath &filePath) const
{
    return test(R"sh([ -f "$1" ])sh", filePath);
}

bool UnixDeviceFileAccess::isDirectory(const FilePath &filePath) const
{
    return test(R"sh([ -d "$1" ])sh", filePath);
}

// -L looks at the link itself, so a dangling link gives true here while exists() gives false.
bool UnixDeviceFileAccess::isSymLink(const FilePath &filePath) const
{
    return test(R"sh([ -L "$1" ])sh", filePath);
}

// The count is that of the file a link leads to. When stat fails, the comparison gets an empty
// string, fails too, and the answer is false.
bool UnixDeviceFileAccess::hasHardLinks(const FilePath &filePath) const
{
    return test(R"sh([ -f "$1" ] && [ "$(stat -L -c %h -- "$1")" -gt 1 ])sh", filePath);
}

Result<> UnixDeviceFileAccess::ensureExistingFile(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ok;
    // A regular file that is there already ends the script at once, untouched. The last line opens
    // for appending, so a file that another process makes in the meantime is not emptied.
    // Something other than a file, and also a dangling link, gives 75.
    const Result<RunResult> run = runInShell(R"sh([ -f "$1" ] && exit 0
{ [ -e "$1" ] || [ -L "$1" ]; } && exit 75
[ -d "$2" ] || exit 78
[ -w "$2" ] || exit 83
: >> "$1"
)sh",
                                             {filePath.path(), filePath.parentDir().path()});
    // The parent is the second path, so exit 83 reads as permission denied on the directory.
    return done(run, FileOperation::Create, filePath, filePath.parentDir());
}

Result<> UnixDeviceFileAccess::createDirectory(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ok;
    // A directory that exists already counts as success, and mkdir -p makes missing parents too.
    // The -L test catches a dangling link, for which -e is false.
    const Result<RunResult> run = runInShell(R"sh([ -d "$1" ] && exit 0
{ [ -e "$1" ] || [ -L "$1" ]; } && exit 72
mkdir -p -- "$1"
)sh",
                                             {filePath.path()});
    return done(run, FileOperation::CreateDirectory, filePath);
}

bool UnixDeviceFileAccess::exists(const FilePath &filePath) const
{
    return test(R"sh([ -e "$1" ])sh", filePath);
}

Result<> UnixDeviceFileAccess::removeFile(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ok;
    // A link to a directory is removed as a link; only a real directory is refused with 74.
    // Without the -L in the first test a dangling link would be reported as missing.
    const Result<RunResult> run = runInShell(R"sh({ [ -e "$1" ] || [ -L "$1" ]; } || exit 71
[ -d "$1" ] && ! [ -L "$1" ] && exit 74
rm -f -- "$1"
)sh",
                                             {filePath.path()});
    return done(run, FileOperation::Remove, filePath);
}

Result<> UnixDeviceFileAccess::removeRecursively(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ok;
    // Checked on the host, so that no script is started at all for a root directory.
    if (filePath.isRootPath()) {
        return ResultError(
            Tr::tr("Refusing to remove \"%1\": it is a root directory.").arg(filePath.toUserOutput()));
    }
    // rm does not follow links, so when the path is itself a link, the link goes and the directory
    // behind it stays.
    const Result<RunResult> run = runInShell(R"sh({ [ -e "$1" ] || [ -L "$1" ]; } || exit 71
rm -rf -- "$1"
)sh",
                                             {filePath.path()});
    return done(run, FileOperation::Remove, filePath);
}

Result<> UnixDeviceFileAccess::copyFile(const FilePath &source, const FilePath &target) const
{
    if (const Result<> ok = checkAbsolute(source); !ok)
        return ok;
    if (const Result<> ok = checkAbsolute(target); !ok)
        return ok;
    // The copy is made under a temporary name in the target's directory ($3) and renamed at the
    // end, so a failed copy does not leave a half-written target. Where mktemp cannot make a file
    // there, cp writes to the target directly. The name part is cut to 100 bytes to keep the
    // temporary's name within common limits. The signal traps end the script by exit, which makes
    // the EXIT trap remove the temporary; after the rename that trap is cleared.
    const Result<RunResult> run = runInShell(R"sh([ -e "$1" ] || exit 71
[ -d "$1" ] && exit 74
[ -r "$1" ] || exit 73
[ -d "$2" ] && exit 84
[ -e "$2" ] && ! [ -w "$2" ] && exit 83
[ -d "$3" ] || exit 88
m=$(stat -L -c %a -- "$1") || exit 1
tmp=$(mktemp -- "$3/.$(printf '%.100s' "${2##*/}").tarnix-XXXXXX" 2>/dev/null) || { cp -- "$1" "$2" && chmod "$m" "$2"; exit; }
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM PIPE
cp -- "$1" "$tmp" && chmod "$m" "$tmp" && mv -f -- "$tmp" "$2" && trap - EXIT
)sh",
                                             {source.path(), target.path(),
                                              target.parentDir().path()});
    if (run && run->exitCode == 88)
        return noSuchFile(target.parentDir());
    // Codes below 71 come from the tools themselves and do not tell which path is at fault, so the
    // message names both.
    if (run && run->exitCode != 0 && run->exitCode < 71) {
        return ResultError(Tr::tr("Cannot copy \"%1\" to \"%2\": %3")
                               .arg(source.toUserOutput(), target.toUserOutput(),
                                    QString::fromUtf8(run->stdErr).simplified()));
    }
    return done(run, FileOperation::Copy, source, target);
}

Result<> UnixDeviceFileAccess::createSymLink(const FilePath &target, const FilePath &symLink) const
{
    if (const Result<> ok = checkAbsolute(symLink); !ok)
        return ok;
    // The check has to come first: given an existing directory as $2, ln would put the link inside
    // it. The target is not checked, so it may be relative or missing.
    const Result<RunResult> run = runInShell(R"sh({ [ -e "$2" ] || [ -L "$2" ]; } && exit 87
ln -s -- "$1" "$2"
)sh",
                                             {target.path(), symLink.path()});
    // The link is passed as both paths: exit 87 needs a second path to be understood, and every
    // error here should name the link.
    return done(run, FileOperation::CreateLink, symLink, symLink);
}

Result<> UnixDeviceFileAccess::renameFile(const FilePath &source, const FilePath &target) const
{
    if (const Result<> ok = checkAbsolute(source); !ok)
        return ok;
    if (const Result<> ok = checkAbsolute(target); !ok)
        return ok;
    // A real directory as target is refused because mv would move the source into it instead of
    // replacing it. The -L in the first test lets a dangling link be renamed.
    const Result<RunResult> run = runInShell(R"sh({ [ -e "$1" ] || [ -L "$1" ]; } || exit 71
[ -d "$2" ] && ! [ -L "$2" ] && exit 84
mv -f -- "$1" "$2"
)sh",
                                             {source.path(), target.path()});
    if (run && run->exitCode != 0 && run->exitCode < 71) {
        return ResultError(Tr::tr("Cannot rename \"%1\" to \"%2\": %3")
                               .arg(source.toUserOutput(), target.toUserOutput(),
                                    QString::fromUtf8(run->stdErr).simplified()));
    }
    return done(run, FileOperation::Rename, source, target);
}

Result<FilePath> UnixDeviceFileAccess::symLinkTarget(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    // Follows one link only; what it leads to need not exist. Something that is there but is no
    // link gives 76, nothing at all gives 71.
    const Result<RunResult> run = succeeded(runInShell(R"sh(if ! [ -L "$1" ]; then
  [ -e "$1" ] && exit 76
  exit 71
fi
readlink -- "$1"
)sh",
                                                       {filePath.path()}),
                                            FileOperation::ReadLink, filePath);
    if (!run)
        return ResultError(run.error());
    const QString target = firstLine(run->stdOut);
    if (target.startsWith(u'/'))
        return filePath.withNewPath(target);
    const FilePath parent = filePath.parentDir();
    // A relative target counts from the link's directory: for /a/link holding "b/c", "b/c" is
    // appended to /a. Without a parent the root takes its place.
    return (parent.isEmpty() ? filePath.withNewPath(QStringLiteral("/")) : parent).pathAppended(target);
}

Result<FilePathInfo> UnixDeviceFileAccess::filePathInfo(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    // A missing path is no error here: rec() prints a record for it and exits with 0, so the
    // caller gets an info of type Missing.
    const Result<RunResult> run
        = succeeded(runInShell(QString::fromLatin1(recordFunction) + QLatin1String("rec \"$1\"\n"),
                               {filePath.path()}),
                    FileOperation::Read, filePath);
    if (!run)
        return ResultError(run.error());
    FilePathInfo info;
    if (!parseRecord(QByteArrayView(run->stdOut).trimmed(), &info)) {
        return failed(FileOperation::Read, filePath,
                      Tr::tr("unexpected output: %1").arg(QString::fromUtf8(run->stdOut)));
    }
    return info;
}

Result<> UnixDeviceFileAccess::setPermissions(const FilePath &filePath,
                                              QFile::Permissions permissions) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ok;
    // chmod reads the mode as octal text: 384 is sent as "600".
    const QString mode = QString::number(modeFromPermissions(permissions), 8);
    const Result<RunResult> run = runInShell(R"sh([ -e "$1" ] || exit 71
chmod "$2" "$1"
)sh",
                                             {filePath.path(), mode});
    return done(run, FileOperation::SetPermissions, filePath);
}

Result<QString> UnixDeviceFileAccess::statField(const char *format, const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    // The format is passed as $2, so one script serves all the callers. With -L the answer is
    // about the file a link leads to, and a dangling link is already reported as missing by the -e
    // test.
    const Result<RunResult> run = succeeded(runInShell(R"sh([ -e "$1" ] || exit 71
stat -L -c "$2" -- "$1"
)sh",
                                                       {filePath.path(), QLatin1String(format)}),
                                            FileOperation::Read, filePath);
    if (!run)
        return ResultError(run.error());
    return QString::fromUtf8(run->stdOut).trimmed();
}

Result<QString> UnixDeviceFileAccess::owner(const FilePath &filePath) const
{
    return statField("%U", filePath);
}

// Passes on an error of the stat run unchanged, and makes one of its own when the output is no
// unsigned number.
static Result<uint> toId(const Result<QString> &text, const FilePath &filePath)
{
    if (!text)
        return ResultError(text.error());
    bool ok = false;
    const uint id = text->toUInt(&ok);
    if (!ok)
        return ResultError(Tr::tr("Cannot read \"%1\": unexpected output: %2")
                               .arg(filePath.toUserOutput(), *text));
    return id;
}

Result<uint> UnixDeviceFileAccess::ownerId(const FilePath &filePath) const
{
    return toId(statField("%u", filePath), filePath);
}

Result<QString> UnixDeviceFileAccess::group(const FilePath &filePath) const
{
    return statField("%G", filePath);
}

Result<uint> UnixDeviceFileAccess::groupId(const FilePath &filePath) const
{
    return toId(statField("%g", filePath), filePath);
}

Result<qint64> UnixDeviceFileAccess::bytesAvailable(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    // %a is the number of blocks free to ordinary users and %S the size those blocks are counted
    // in: 1000 blocks of 4096 bytes are 4096000 bytes.
    const Result<RunResult> run = succeeded(runInShell(R"sh([ -e "$1" ] || exit 71
stat -f -c '%a %S' -- "$1"
)sh",
                                                       {filePath.path()}),
                                            FileOperation::ReadFreeSpace, filePath);
    if (!run)
        return ResultError(run.error());
    const QList<QByteArray> fields = run->stdOut.trimmed().split(' ');
    bool blocksOk = false;
    bool sizeOk = false;
    // value() gives an empty array for a field that is not there, so short output fails the
    // conversion instead of reading past the list.
    const qint64 blocks = fields.value(0).toLongLong(&blocksOk);
    const qint64 blockSize = fields.value(1).toLongLong(&sizeOk);
    qint64 bytes = 0;
    // Counts from the device are checked: negative ones and a product past 2^63 are no answer.
    if (fields.size() != 2 || run->stdOut.contains('\0') || !blocksOk || !sizeOk || blocks < 0 || blockSize <= 0
        || __builtin_mul_overflow(blocks, blockSize, &bytes)) {
        return failed(FileOperation::ReadFreeSpace, filePath,
                      Tr::tr("unexpected output: %1").arg(QString::fromUtf8(run->stdOut)));
    }
    return bytes;
}

Result<QString> UnixDeviceFileAccess::fileId(const FilePath &filePath) const
{
    // Device and inode number together: inode numbers repeat between file systems, so neither is
    // enough alone.
    return statField("%d:%i", filePath);
}

bool UnixDeviceFileAccess::isSameFile(const FilePath &filePath, const FilePath &other) const
{
    if (!checkAbsolute(filePath) || !checkAbsolute(other))
        return false;
    // Both files are looked at in one run. A stat that fails ends the script with 1, so two
    // missing files do not count as the same, even under the same path.
    const Result<RunResult> run = runInShell(R"sh(a=$(stat -L -c %d:%i -- "$1") || exit 1
b=$(stat -L -c %d:%i -- "$2") || exit 1
[ "$a" = "$b" ]
)sh",
                                             {filePath.path(), other.path()});
    return run && run->exitCode == 0;
}

Result<> UnixDeviceFileAccess::iterateDirectory(const FilePath &dirPath,
                                                const IterateDirCallback &callBack,
                                                const FileFilter &filter) const
{
    if (const Result<> ok = checkAbsolute(dirPath); !ok)
        return ok;
    Lister lister;
    {
        // The lock covers only the copy, not the run, so a slow device does not hold up other
        // listings. Two first listings at once may both probe; each then stores what it found.
        QMutexLocker lock(&m_mutex);
        lister = m_lister;
    }
    const bool recursive = filter.isRecursive();
    QString script = QLatin1String(listingChecks);
    switch (lister) {
    case Lister::GnuFind: script += withDepth(gnuFindListing, recursive); break;
    case Lister::ShellLoop: script += withDepth(loopListing, recursive); break;
    // The probe runs find with -printf on the directory alone. The script then prints G or B on a
    // line of its own before the records, so probing and listing take a single run.
    case Lister::Unknown:
        // The first listing finds out which lister the system can run, and says so first.
        script += QLatin1String("if find \"$1\" -maxdepth 0 -printf '' >/dev/null 2>&1; then\n"
                                "echo G\n")
            + withDepth(gnuFindListing, recursive) + QLatin1String("else\necho B\n")
            + withDepth(loopListing, recursive) + QLatin1String("fi\n");
        break;
    }
    // The loop script is passed in every case; the GNU listing does not use $2.
    const Result<RunResult> run = runInShell(script, {dirPath.path(), loopScript()});
    if (!run)
        return ResultError(run.error());
    // Below the top, an unreadable directory is left out as the local access leaves it out.
    const bool listed = run->exitCode == 0 || (recursive && !run->stdOut.isEmpty());
    if (!listed)
        return UnixErrors::of(run, FileOperation::List, dirPath);

    // A view into run->stdOut, as are the records cut from it, so run has to outlive the loop.
    QByteArrayView output(run->stdOut);
    if (lister == Lister::Unknown) {
        if (output.startsWith("G\n") || output.startsWith("B\n")) {
            QMutexLocker lock(&m_mutex);
            m_lister = output.startsWith("G") ? Lister::GnuFind : Lister::ShellLoop;
        }
        // Takes off the marker and its newline; qMin() keeps this within an output shorter than
        // two bytes.
        output = output.sliced(qMin<qsizetype>(2, output.size()));
    }

    const QString dir = dirPath.path();
    // "/tmp" becomes "/tmp/", while "/" stays as it is. Both listers print paths that begin with
    // this, which the check in the loop relies on.
    const QString prefix = dir.endsWith(u'/') ? dir : dir + u'/';
    while (!output.isEmpty()) {
        // Text after the last NUL is still tried as a record; if it is cut short before its sixth
        // field, parseRecord() rejects it.
        const qsizetype end = output.indexOf('\0');
        const QByteArrayView record = end < 0 ? output : output.first(end);
        output = end < 0 ? QByteArrayView() : output.sliced(end + 1);
        FilePathInfo info;
        QByteArrayView rest;
        if (!parseRecord(record, &info, &rest))
            continue;
        const QString path = QString::fromUtf8(rest);
        if (!path.startsWith(prefix))
            continue;
        const FilePath entry = dirPath.withNewPath(path);
        // The filter comes first, so the callback sees matching entries only. Stop ends the walk
        // over output that has already arrived; it does not shorten the run on the device.
        if (filter.matches(entry.fileName(), info) && callBack(entry, info) == IterationPolicy::Stop)
            break;
    }
    return ResultOk;
}

Result<QByteArray> UnixDeviceFileAccess::fileContents(const FilePath &filePath, qint64 limit,
                                                      qint64 offset) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    // tail counts bytes from 1, so offset 10 is sent as "+11"; with limit 4, bytes 11 to 14 come
    // back. A negative offset is taken as 0. A negative limit is sent as -1 and reads to the end,
    // while limit 0 gives empty contents.
    const Result<RunResult> run = succeeded(
        runInShell(R"sh([ -e "$1" ] || exit 71
[ -d "$1" ] && exit 74
[ -r "$1" ] || exit 73
if [ "$3" -ge 0 ]; then
  tail -c "+$2" -- "$1" | head -c "$3"
else
  tail -c "+$2" -- "$1"
fi
)sh",
                   {filePath.path(), QString::number(qMax<qint64>(offset, 0) + 1),
                    QString::number(limit < 0 ? -1 : limit)}),
        FileOperation::Read, filePath);
    if (!run)
        return ResultError(run.error());
    return run->stdOut;
}

// The scripts of a replacing write. $1 is the target; a link is followed to what it leads to,
// so that it stays a link. The new contents go to a file beside it, renamed over it at the end;
// where none can be made (a directory the user may not write, a device) the target itself is
// written. The temporary is removed when the script fails or is ended by a signal.
// The temporary's name ends in $2, which the host chose: it can remove the file after a run
// that was killed before it could.
static const char resolveTarget[] = R"sh(t=$1 n=0
while [ -L "$t" ] && [ $n -lt 40 ]; do
  l=$(readlink -- "$t") || exit 1
  case $l in /*) t=$l ;; *) t=${t%/*}/$l ;; esac
  n=$((n + 1))
done
d=${t%/*}; [ -n "$d" ] || d=/
name="$d/.$(printf '%.100s' "${t##*/}").tarnix-$2"
)sh";

// Decides between a temporary and writing in place, and leaves $tmp empty for the latter. "set -C"
// makes creation fail when the name is taken. Mode 600 keeps others out until the final mode is
// set; chown comes before chmod because a change of owner can clear mode bits. A new file gets
// 0666 less the umask: with 022 that is 644. The "temp:" line is what replaceNames() reads.
// copied() turns a failed cat into the given exit code and names a signal that ended it.
static const char replaceTarget[] = R"sh([ -d "$t" ] && exit 74
[ -d "$d" ] || exit 78
if [ -e "$t" ]; then [ -w "$t" ] || exit 73; else [ -w "$d" ] || exit 83; fi
copied() {
  s=$?
  [ $s -gt 128 ] && echo "the copy was ended by signal $((s - 128))" >&2
  exit "$1"
}
tmp=
if [ -w "$d" ] && { ! [ -e "$t" ] || [ -f "$t" ]; }; then
  tmp=$name
  (set -C; : > "$tmp") || exit 90
  chmod 600 -- "$tmp" || { rm -f -- "$tmp"; exit 90; }
fi
printf 'temp:%s\0%s\0' "$tmp" "$t"
if [ -n "$tmp" ]; then
  trap 'rm -f -- "$tmp"' EXIT
  trap 'exit 90' HUP INT TERM PIPE
  if [ -e "$t" ]; then
    chown "$(stat -L -c %u:%g -- "$t")" -- "$tmp" 2>/dev/null
    chmod "$(stat -L -c %a -- "$t")" -- "$tmp" || exit 90
  else
    chmod "$(printf '%o' $((0666 & ~$(umask))))" -- "$tmp" || exit 90
  fi
fi
)sh";

// A write of everything at once, in one run.
static const char replaceWhole[] = R"sh(if [ -z "$tmp" ]; then
  cat > "$t" || copied 91
  exit 0
fi
cat > "$tmp" || copied 90
sync -- "$tmp" 2>/dev/null
mv -f -- "$tmp" "$t" || exit 90
trap - EXIT
)sh";

// The first piece of a write in pieces; the temporary stays for the next pieces.
static const char replaceBegin[] = R"sh(if [ -z "$tmp" ]; then
  cat > "$t" || copied 91
else
  cat > "$tmp" || copied 90
fi
trap - EXIT
)sh";

// Letters for the temporary's name, chosen here.
static QString tempSuffix()
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    // sizeof counts the terminating NUL, so 63 - 1 = 62 characters are drawn from, at index 0 to
    // 61. Should a name be taken all the same, "set -C" in replaceTarget fails the write instead
    // of overwriting that file.
    for (int i = 0; i < 8; ++i)
        suffix += QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars) - 1)]);
    return suffix;
}

static QString replaceScript(const char *rest)
{
    // The order is fixed: the first part sets $t, $d and $name, the second uses them and sets
    // $tmp, and the last copies standard input to one or the other.
    return QLatin1String(resolveTarget) + QLatin1String(replaceTarget) + QLatin1String(rest);
}

// After a run that failed: its temporary, should the run have been killed before its trap ran.
static QString removeTempScript()
{
    // Given the same $1 and $2 as the write, resolveTarget works out the same $name again.
    return QLatin1String(resolveTarget) + QLatin1String("rm -f -- \"$name\"\n");
}

// A run that ended by an exit of its own has removed its temporary itself, or made none; one
// that was killed (128 + the signal) could not. One that never ran (-1) made none.
static bool mayHaveLeftTemp(const Result<RunResult> &run)
{
    // 137, for instance, is 128 + 9: ended by SIGKILL, for which no trap runs.
    return run && run->exitCode >= 128;
}

namespace {

// What replaceTarget printed first: the temporary's path (empty: written in place) and the
// target's, each ended by a NUL; empty when it did not get as far.
struct ReplaceNames
{
    QString temp;
    QString target;
    // Tells an empty temp that means "written in place" from one that is empty because no names
    // arrived.
    bool known = false;
};

ReplaceNames replaceNames(const Result<RunResult> &run)
{
    ReplaceNames names;
    if (!run)
        return names;
    // A run that did not end well may have its launcher's words in front.
    const qsizetype start = run->stdOut.indexOf("temp:");
    if (start < 0)
        return names;
    // The 5 skips "temp:". Both names end in a NUL, so a complete answer splits into at least
    // three parts, the last being what follows the second NUL. Fewer mean that the output was cut
    // off.
    const QList<QByteArray> parts = run->stdOut.mid(start + 5).split('\0');
    if (parts.size() < 3 || parts.at(1).isEmpty())
        return names;
    names.temp = QString::fromUtf8(parts.at(0));
    names.target = QString::fromUtf8(parts.at(1));
    names.known = true;
    return names;
}

} // namespace

Result<qint64> UnixDeviceFileAccess::writeFileContents(const FilePath &filePath,
                                                       const QByteArray &data) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    const FilePath parent = filePath.parentDir();
    // Chosen before the run, so that the clean-up below can name the temporary even when the run
    // returned no output.
    const QString suffix = tempSuffix();
    const Result<RunResult> run = runInShell(replaceScript(replaceWhole), {filePath.path(), suffix}, data);
    // The parent goes along as the second path, so exit 83 blames the directory that may not be
    // written.
    if (const Result<> ok = done(run, FileOperation::Write, filePath, parent); !ok) {
        if (mayHaveLeftTemp(run))
            (void)runInShell(removeTempScript(), {filePath.path(), suffix});
        return ResultError(ok.error());
    }
    // The script exits with 0 only after cat has succeeded, so the whole size counts as written.
    return qint64(data.size());
}

namespace {

// Pieces of one run each; every piece checks that the path still names the file of the first.
class ShellReader : public FileReader
{
public:
    ShellReader(const UnixDeviceFileAccess *access, const FilePath &filePath,
                std::function<Result<RunResult>(const QString &, const QStringList &)> run)
        : m_access(access), m_filePath(filePath), m_run(std::move(run))
    {}
    // The file is opened as descriptor 3 before its id is taken, so the check and the data concern
    // the same open file even if the path is replaced right after. The id is printed as the first
    // line, and the piece follows it. maxSize must be above 0, as it is used as a divisor.
    Result<QByteArray> read(qint64 maxSize) override
    {
        // At a multiple of maxSize, dd can skip whole blocks: offset 131072 with size 65536 is
        // skip=2. After a shorter piece the offset no longer fits, and tail starts at the exact
        // byte instead.
        const bool aligned = m_offset % maxSize == 0;
        const Result<RunResult> run = m_run(QString::fromLatin1(R"sh([ -e "$1" ] || exit 71
[ -d "$1" ] && exit 74
[ -r "$1" ] || exit 73
exec 3< "$1" || exit 73
id=$(stat -L -c %d:%i /dev/fd/3) || exit 1
[ -z "$2" ] || [ "$id" = "$2" ] || exit 92
printf '%s\n' "$id"
if [ "$5" = aligned ]; then
  dd bs="$4" skip="$3" count=1 <&3 2>/dev/null || exit 1
else
  tail -c "+$(($3 + 1))" <&3 | head -c "$4"
fi
)sh"),
            {m_filePath.path(), m_id,
             QString::number(aligned ? m_offset / maxSize : m_offset), QString::number(maxSize),
             aligned ? QStringLiteral("aligned") : QStringLiteral("bytes")});
        const Result<RunResult> ok = succeeded(run, FileOperation::Read, m_filePath);
        if (!ok)
            return ResultError(ok.error());
        // Only the first newline separates the id from the data; later ones belong to the file.
        const qsizetype newline = ok->stdOut.indexOf('\n');
        const QByteArray id = ok->stdOut.left(newline);
        // The script has compared the ids already, so a different one in a run that succeeded
        // means the output itself is wrong.
        if (newline <= 0 || (!m_id.isEmpty() && id != m_id.toLatin1())) {
            return ResultError(DeviceFileAccessErrors::readFailed(
                m_filePath, Tr::tr("the device sent a damaged answer")));
        }
        m_id = QString::fromLatin1(id);
        QByteArray piece = ok->stdOut.mid(newline + 1);
        // Moves on by what arrived and not by maxSize, so a short piece leaves no gap before the
        // next one.
        m_offset += piece.size();
        return piece;
    }

private:
    // ShellReader is no DeviceFileAccess itself; this derived type gives it access to the failed()
    // helper.
    struct DeviceFileAccessErrors : DeviceFileAccess
    {
        static ResultError readFailed(const FilePath &path, const QString &reason)
        {
            return failed(FileOperation::Read, path, reason);
        }
    };
    const UnixDeviceFileAccess *m_access;
    FilePath m_filePath;
    std::function<Result<RunResult>(const QString &, const QStringList &)> m_run;
    // Device and inode number of the file the first piece came from. While it is empty, the script
    // skips the comparison.
    QString m_id;
    qint64 m_offset = 0;
};

// Up to one piece is kept; a write that fits in it is one run, a longer one goes to a
// temporary piece by piece and is renamed at commit().
class ShellWriter : public FileWriter, private DeviceFileAccess
{
public:
    using Runner = std::function<Result<RunResult>(const QString &, const QStringList &, const QByteArray &)>;
    ShellWriter(const UnixDeviceFileAccess *access, const FilePath &filePath, Runner run)
        : m_access(access), m_filePath(filePath), m_run(std::move(run))
    {}
    // A writer dropped without commit() removes its temporary. After commit() this does nothing,
    // because m_ended is set.
    ~ShellWriter() override { abort(); }
    Result<> write(const QByteArray &data) override
    {
        if (m_ended)
            return writeFailed(m_filePath, Tr::tr("the write has ended"));
        m_buffer += data;
        // Small writes are collected to save runs. Once the limit is reached the whole buffer goes
        // out, so one run may carry more than streamPieceSize.
        if (m_buffer.size() < streamPieceSize)
            return ResultOk;
        return flush();
    }
    Result<qint64> commit() override
    {
        if (m_ended)
            return writeFailed(m_filePath, Tr::tr("the write has ended"));
        // Nothing has been sent yet, so the buffer is written as a whole in one run. This also
        // covers a writer that got no data at all, which leaves an empty file.
        if (!m_begun) {
            m_ended = true;
            return m_access->writeFileContents(m_filePath, std::exchange(m_buffer, {}));
        }
        if (const Result<> flushed = flush(); !flushed)
            return ResultError(flushed.error());
        m_ended = true;
        // Without a temporary the pieces already went into the target, and nothing is left to
        // rename. Otherwise sync comes before mv, so that the contents are on their way to the
        // disk before the name changes hands; its failure is ignored.
        if (!m_temp.isEmpty()) {
            const Result<RunResult> run = m_run(QStringLiteral(R"sh(sync -- "$1" 2>/dev/null
mv -f -- "$1" "$2" || { rm -f -- "$1"; exit 90; }
)sh"), {m_temp, m_target}, {});
            if (const Result<RunResult> ok = succeeded(run, FileOperation::Write, m_filePath); !ok) {
                // Gone already when the rename was done before the run was killed.
                (void)m_run(QStringLiteral("rm -f -- \"$1\"\n"), {m_temp}, {});
                return ResultError(ok.error());
            }
        }
        return m_written;
    }
    // Can be called repeatedly. It removes the temporary, but pieces that were written in place
    // stay in the target.
    void abort() override
    {
        if (m_ended)
            return;
        m_ended = true;
        m_buffer.clear();
        if (!m_temp.isEmpty())
            (void)m_run(QStringLiteral("rm -f -- \"$1\"\n"), {m_temp}, {});
    }

private:
    Result<> flush()
    {
        // The buffer is emptied whatever the outcome; a failed flush also ends the writer, so the
        // piece is not sent twice.
        const QByteArray data = std::exchange(m_buffer, {});
        Result<RunResult> run = ResultError(QString());
        if (!m_begun) {
            run = m_run(replaceScript(replaceBegin), {m_filePath.path(), m_suffix}, data);
            const ReplaceNames names = replaceNames(run);
            m_temp = names.temp;
            m_target = names.target;
            // Without the names the next piece would have nowhere to go, so a run that claims
            // success but did not report them ends the writer.
            if (run && run->exitCode == 0 && !names.known) {
                m_ended = true;
                return writeFailed(m_filePath, Tr::tr("the device sent a damaged answer"));
            }
            m_begun = true;
        } else {
            // A temporary that vanished meanwhile is not made anew by the append.
            run = m_run(QStringLiteral(R"sh(if [ -n "$1" ]; then
  [ -f "$1" ] || { echo "the temporary file \"$1\" is gone" >&2; exit 90; }
  cat >> "$1" || { s=$?; rm -f -- "$1"; [ $s -gt 128 ] && echo "the copy was ended by signal $((s - 128))" >&2; exit 90; }
else
  cat >> "$2" || exit 91
fi
)sh"), {m_temp, m_target}, data);
        }
        if (const Result<RunResult> ok = succeeded(run, FileOperation::Write, m_filePath); !ok) {
            m_ended = true;
            // A temporary known by its path is removed directly. If the first run was killed
            // before it could name one, the path is worked out again from the target and the
            // suffix.
            if (!m_temp.isEmpty())
                (void)m_run(QStringLiteral("rm -f -- \"$1\"\n"), {m_temp}, {});
            else if (mayHaveLeftTemp(run))
                (void)m_run(removeTempScript(), {m_filePath.path(), m_suffix}, {});
            return ResultError(ok.error());
        }
        m_written += data.size();
        return ResultOk;
    }

    // Not owned, and used by commit(), so the access object has to outlive the writer.
    const UnixDeviceFileAccess *m_access;
    FilePath m_filePath;
    Runner m_run;
    QByteArray m_buffer;
    // One suffix for the writer's whole life, so the clean-up script finds the name that the first
    // piece used.
    QString m_suffix = tempSuffix();
    QString m_temp; // empty: written in place
    // The path after links were followed, as the device reported it. Later pieces and the rename
    // use it directly and do not resolve the link again.
    QString m_target;
    qint64 m_written = 0;
    // Set once the first piece has been sent; from then on flush() appends, and commit() no longer
    // takes the single run.
    bool m_begun = false;
    bool m_ended = false;
};

} // namespace

// No run takes place here, so a missing or unreadable file shows up only at the first read(). The
// lambda holds this access object by pointer, so the reader must not outlive it.
Result<std::unique_ptr<FileReader>> UnixDeviceFileAccess::openForReading(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    return std::unique_ptr<FileReader>(std::make_unique<ShellReader>(
        this, filePath, [this](const QString &script, const QStringList &args) {
            return runInShell(script, args);
        }));
}

// Nothing is touched on the device yet: a target that cannot be written is reported by the write()
// that sends the first piece, or by commit().
Result<std::unique_ptr<FileWriter>> UnixDeviceFileAccess::openForReplacing(const FilePath &filePath) const
{
    if (const Result<> ok = checkAbsolute(filePath); !ok)
        return ResultError(ok.error());
    return std::unique_ptr<FileWriter>(std::make_unique<ShellWriter>(
        this, filePath, [this](const QString &script, const QStringList &args, const QByteArray &input) {
            return runInShell(script, args, input);
        }));
}

// The template as mktemp takes it: a name that ends in at least six "X".
static QString mktempTemplate(const FilePath &templatePath)
{
    QString path = templatePath.path();
    // "/tmp/a" becomes "/tmp/a.XXXXXX", while "/tmp/aXXXXXX" is passed on unchanged.
    if (!path.endsWith(QLatin1String("XXXXXX")))
        path += QLatin1String(".XXXXXX");
    return path;
}

Result<FilePath> UnixDeviceFileAccess::createTempFile(const FilePath &templatePath) const
{
    if (const Result<> ok = checkAbsolute(templatePath); !ok)
        return ResultError(ok.error());
    const FilePath parent = templatePath.parentDir();
    // mktemp creates the file as well as naming it, so the name is already taken when the caller
    // gets it. The parent is checked first to give a missing directory an error of its own.
    const Result<RunResult> run = succeeded(runInShell(R"sh([ -d "$2" ] || exit 78
mktemp "$1"
)sh",
                                                       {mktempTemplate(templatePath), parent.path()}),
                                            FileOperation::CreateTempFile, templatePath);
    if (!run)
        return ResultError(run.error());
    const QString created = firstLine(run->stdOut);
    // An empty answer is no file: it would name the template's directory.
    if (!created.startsWith(u'/'))
        return failed(FileOperation::CreateTempFile, templatePath,
                      Tr::tr("unexpected output: %1").arg(QString::fromUtf8(run->stdOut)));
    return templatePath.withNewPath(created);
}

Result<FilePath> UnixDeviceFileAccess::createTempDir(const FilePath &templatePath) const
{
    if (const Result<> ok = checkAbsolute(templatePath); !ok)
        return ResultError(ok.error());
    const FilePath parent = templatePath.parentDir();
    // Works as createTempFile() does, but with -d, so what is left on the device is a directory.
    const Result<RunResult> run = succeeded(runInShell(R"sh([ -d "$2" ] || exit 78
mktemp -d "$1"
)sh",
                                                       {mktempTemplate(templatePath), parent.path()}),
                                            FileOperation::CreateTempDir,
                                            templatePath);
    if (!run)
        return ResultError(run.error());
    const QString created = firstLine(run->stdOut);
    // An empty answer is no file: it would name the template's directory.
    if (!created.startsWith(u'/'))
        return failed(FileOperation::CreateTempFile, templatePath,
                      Tr::tr("unexpected output: %1").arg(QString::fromUtf8(run->stdOut)));
    return templatePath.withNewPath(created);
}

Result<FilePath> UnixDeviceFileAccess::homeDirectory() const
{
    // HOME wins when it is set and not empty. Otherwise the numeric user id is looked up in the
    // third field of /etc/passwd, and the sixth field of the first match is the answer.
    const Result<RunResult> run = runInShell(R"sh(if [ -n "$HOME" ]; then printf '%s\n' "$HOME"; exit 0; fi
u=$(id -u) || exit 1
awk -F: -v u="$u" '$3 == u { print $6; exit }' /etc/passwd
)sh",
                                             {});
    if (!run)
        return ResultError(run.error());
    const QString home = firstLine(run->stdOut);
    // An id without an entry makes awk print nothing and still exit with 0, so the leading slash
    // is checked as well as the exit code.
    if (run->exitCode != 0 || !home.startsWith(u'/')) {
        QString reason = QString::fromUtf8(run->stdErr).simplified();
        if (reason.isEmpty())
            reason = Tr::tr("the device names none");
        return ResultError(Tr::tr("Cannot find the home directory: %1").arg(reason));
    }
    return FilePath::fromParts({}, {}, home);
}

} // namespace Tarnix
