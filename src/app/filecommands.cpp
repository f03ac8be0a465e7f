#include "filecommands.h"
#include "textoutput.h"

#include "builtincommands.h"

#include <host/devices/devicefileaccess.h>
#include <host/paths/filefilter.h>
#include <host/paths/filepath.h>
#include <host/plugins/hostcommands.h>
#include <host/process/terminationsignals.h>
#include <host/tr.h>

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace Tarnix::App {

namespace {

// Prints the error as one line and gives the exit code of a failure.
int fail(const QString &error)
{
    QString line = error;
    // A line feed becomes a backslash and the letter n, so a message of several lines from a
    // device still reads as one error.
    line.replace(u'\n', QLatin1String("\\n"));
    printErr(line);
    return 1;
}

// Exit code 2 marks a wrong call, so that a script can tell it from an operation that failed with
// 1. The text starts at the subcommand; "tarnix" is put in front here.
int usage(const QString &text)
{
    printErr(Tr::tr("Usage: tarnix %1").arg(text));
    return 2;
}

// A path as the user typed it: "C:\x", "wsl://Ubuntu/x", "/x". Devices are detected first.
FilePath pathArgument(const QString &text)
{
    return FilePath::fromUserInput(text);
}

// Splits the one flag a command knows from its operands.
bool takeFlag(QStringList *args, const QString &flag)
{
    // The flag is found at any position and every copy is removed, so "ls PATH -l -l" leaves one
    // operand. A file that is itself called "-l" has to be given as "./-l". Unknown flags stay in
    // the list and count as operands.
    const bool has = args->contains(flag);
    args->removeAll(flag);
    return has;
}

// A name that holds a control character is shown as a shell reads it back ($'line\nbreak'),
// so that a line break cannot pass for two names; others stay as they are, blanks and the
// backslashes of Windows paths included.
QString shownName(const QString &name)
{
    const auto isControl = [](QChar c) { return c.category() == QChar::Other_Control; };
    // A plain name that begins with $' is quoted as well, since it would otherwise look like the
    // quoted form: the name $'a is shown as $'$\'a'.
    if (std::none_of(name.cbegin(), name.cend(), isControl)
        && !name.startsWith(QLatin1String("$'"))) {
        return name;
    }
    QString text = QStringLiteral("$'");
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '\n': text += QLatin1String("\\n"); break;
        case '\t': text += QLatin1String("\\t"); break;
        case '\r': text += QLatin1String("\\r"); break;
        // Inside $'...' a backslash starts an escape and a quote ends the text, so both need
        // escaping even though they are not control characters.
        case '\\': text += QLatin1String("\\\\"); break;
        case '\'': text += QLatin1String("\\'"); break;
        // Control characters without a short form become the hex of their UTF-8 bytes: U+001B
        // gives \x1b and U+0085 gives \xc2\x85. The cast to uchar keeps bytes above 127 from
        // turning into negative numbers.
        default:
            if (!isControl(c)) {
                text += c;
                break;
            }
            // Byte by byte, as the name is stored.
            for (const char byte : QString(c).toUtf8())
                text += QStringLiteral("\\x%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
        }
    }
    return text + u'\'';
}

// Gives ten characters in the style of "ls -l": a regular file with mode 644 reads -rw-r--r--. The
// link test comes first because the type of a link is that of the file it leads to. A special file
// gets a question mark.
QString modeText(const FilePathInfo &info)
{
    QString text;
    text += info.isSymLink ? u'l' : info.isDirectory() ? u'd' : info.isFile() ? u'-' : u'?';
    // The order matters: the letter is picked by index modulo 3, so index 4 has to be a write bit
    // (4 % 3 = 1, "w").
    const QFileDevice::Permission bits[] = {QFileDevice::ReadOwner, QFileDevice::WriteOwner,
                                            QFileDevice::ExeOwner,  QFileDevice::ReadGroup,
                                            QFileDevice::WriteGroup, QFileDevice::ExeGroup,
                                            QFileDevice::ReadOther, QFileDevice::WriteOther,
                                            QFileDevice::ExeOther};
    for (int i = 0; i < 9; ++i)
        text += info.permissions.testFlag(bits[i]) ? QChar(QLatin1Char("rwx"[i % 3])) : QChar(u'-');
    return text;
}

// For a link the type describes what it leads to, so Missing together with isSymLink means that
// the link is there and its target is not.
QString typeText(const FilePathInfo &info)
{
    switch (info.type) {
    case FilePathInfo::File: return Tr::tr("file");
    case FilePathInfo::Directory: return Tr::tr("directory");
    case FilePathInfo::Other: return Tr::tr("special file");
    case FilePathInfo::Missing: break;
    }
    return info.isSymLink ? Tr::tr("dangling link") : Tr::tr("missing");
}

// The name is passed apart from the path because ls shows bare names for the entries of a
// directory but the full path for an operand. The path itself is needed to read a link's target.
QString longLine(const FilePath &path, const FilePathInfo &info, const QString &name)
{
    // The name goes in with the last arg() call, so a file called "%1" is not taken for a
    // placeholder.
    QString line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(modeText(info))
                       .arg(info.linkCount, 3)
                       .arg(info.size, 10)
                       .arg(info.lastModified.toUTC().toString(Qt::ISODate), shownName(name));
    // A target that cannot be read only costs the arrow; the line is still shown and the listing
    // goes on.
    if (info.isSymLink) {
        if (const Result<FilePath> target = path.symLinkTarget())
            line += QLatin1String(" -> ") + shownName(target->toUserOutput());
    }
    return line;
}

// What is known of path, or an error when there is nothing (a dangling link counts).
Result<FilePathInfo> existingPathInfo(const FilePath &path)
{
    const Result<FilePathInfo> info = path.filePathInfo();
    // A failed query keeps its own error, because info is tested first. Only a successful answer
    // that says "missing" is turned into an error here.
    if (info && !info->exists() && !info->isSymLink)
        return ResultError(Tr::tr("\"%1\" does not exist.").arg(path.toUserOutput()));
    return info;
}

bool writeRaw(const QByteArray &data)
{
    writeBytes(stdout, data);
    return !std::ferror(stdout);
}

// Ctrl-C (or a TERM or HUP) during a transfer stops it between two pieces, so that the target
// is left as it was and the user is told so; a second one ends the program at once.
std::atomic_int interruptedBy{0};

class InterruptGuard
{
public:
    InterruptGuard()
        : m_hook([](int signalNumber) {
              if (interruptedBy.exchange(signalNumber) != 0)
                  TerminationSignals::endChildrenAndExit(signalNumber);
              return true;
          })
    {}
    static bool interrupted() { return interruptedBy.load() != 0; }
    // The exit code of a program ended by the signal, as a shell reports it.
    static int exitCode() { return 128 + interruptedBy.load(); }

private:
    TerminationSignals::ScopedHook m_hook;
};

bool standardInputWasClosed = false;

int interruptedFail(const QString &error)
{
    fail(error);
    return InterruptGuard::exitCode();
}

// Standard input that is closed or no file to read from: not the same as empty input.
QString unreadableStandardInput()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    struct stat st {};
    if (standardInputWasClosed || ::fstat(0, &st) != 0)
        return Tr::tr("Standard input is closed.");
    if ((st.st_mode & S_IFMT) == S_IFDIR)
        return Tr::tr("Standard input is a directory.");
    return {};
}

// The next piece of standard input; empty at its end.
Result<QByteArray> readStandardInput(qint64 maxSize)
{
    QByteArray piece(maxSize, Qt::Uninitialized);
    qint64 got = 0;
    while (got < maxSize) {
#ifndef Q_OS_WIN
        // Looked at now and then, so that Ctrl-C ends a wait for input that does not come.
        pollfd input {0, POLLIN, 0};
        if (::poll(&input, 1, 200) == 0) {
            if (InterruptGuard::interrupted())
                break;
            continue;
        }
#endif
#ifdef Q_OS_WIN
        const int n = ::_read(0, piece.data() + got, unsigned(maxSize - got));
#else
        const ssize_t n = ::read(0, piece.data() + got, size_t(maxSize - got));
#endif
        if (n < 0 && errno == EINTR && !InterruptGuard::interrupted())
            continue;
        if (n < 0) {
            if (InterruptGuard::interrupted())
                break;
            return ResultError(Tr::tr("Cannot read standard input: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0)
            break;
        got += n;
    }
    piece.truncate(got);
    return piece;
}

int lsCommand(QStringList args)
{
    const bool longForm = takeFlag(&args, "-l");
    if (args.size() != 1)
        return usage(Tr::tr("ls [-l] PATH"));
    waitForBackgroundWork();
    const FilePath path = pathArgument(args.first());
    const Result<FilePathInfo> info = existingPathInfo(path);
    if (!info)
        return fail(info.error());
    // A link named with -l is shown itself, not the directory it leads to.
    if (!info->isDirectory() || (longForm && info->isSymLink)) {
        // Reached for a file, or for a link with -l. The operand is shown with its whole path, not
        // just its file name.
        printOut(longForm ? longLine(path, *info, path.toUserOutput())
                          : shownName(path.toUserOutput()));
        return 0;
    }
    // Entries are collected first and printed only after the whole listing succeeded, so a listing
    // that breaks off leaves no partial output. It also allows sorting.
    QList<std::pair<FilePath, FilePathInfo>> entries;
    // Hidden and System are asked for on top of AllEntries, which alone leaves out dot files and,
    // on Unix, sockets, FIFOs and device files.
    const Result<> listed = path.iterateDirectory(
        [&entries](const FilePath &entry, const FilePathInfo &entryInfo) {
            entries.append({entry, entryInfo});
            return IterationPolicy::Continue;
        },
        FileFilter({}, QDir::AllEntries | QDir::Hidden | QDir::System));
    if (!listed)
        return fail(listed.error());
    // QString compares by character code and not by locale, so "B" comes before "a" and the order
    // does not depend on the user's language.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first.fileName() < b.first.fileName(); });
    for (const auto &[entry, entryInfo] : std::as_const(entries))
        printOut(longForm ? longLine(entry, entryInfo, entry.fileName())
                          : shownName(entry.fileName()));
    return 0;
}

int statCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usage(Tr::tr("stat PATH"));
    waitForBackgroundWork();
    const FilePath path = pathArgument(args.first());
    const Result<FilePathInfo> info = existingPathInfo(path);
    if (!info)
        return fail(info.error());
    // Gives the value as text, or the error in its place, so a file system that knows no owner or
    // file id does not fail the whole command. The text stream lets one lambda serve strings and
    // numbers alike.
    const auto orError = [](const auto &result) {
        if (!result)
            return result.error();
        QString text;
        QTextStream(&text) << *result;
        return text;
    };
    printOut(Tr::tr("Path: %1").arg(shownName(path.toUserOutput())));
    // A link to a directory reads "directory (through a link)"; a dangling one reads "dangling
    // link" without the addition.
    printOut(Tr::tr("Type: %1%2").arg(typeText(*info),
                                      info->isSymLink && info->exists() ? Tr::tr(" (through a link)")
                                                                        : QString()));
    if (info->isSymLink) {
        const Result<FilePath> target = path.symLinkTarget();
        printOut(Tr::tr("Link target: %1")
                     .arg(target ? shownName(target->toUserOutput()) : target.error()));
    }
    // A dangling link ends with its target line, as there is no file for the remaining lines to
    // describe.
    if (info->exists()) {
        printOut(Tr::tr("Size: %1").arg(info->size));
        printOut(Tr::tr("Modified: %1").arg(info->lastModified.toUTC().toString(Qt::ISODate)));
        // The type letter is cut off because the type has its own line: -rwxr-x--- becomes
        // rwxr-x---.
        printOut(Tr::tr("Permissions: %1").arg(modeText(*info).mid(1)));
        printOut(Tr::tr("Links: %1").arg(info->linkCount));
        printOut(Tr::tr("Owner: %1 (%2)").arg(orError(path.owner()), orError(path.ownerId())));
        printOut(Tr::tr("Group: %1 (%2)").arg(orError(path.group()), orError(path.groupId())));
        printOut(Tr::tr("File id: %1").arg(orError(path.fileId())));
    }
    return 0;
}

int catCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usage(Tr::tr("cat PATH"));
    waitForBackgroundWork();
    const InterruptGuard guard;
    // Piece by piece: a file of any size, or one that never ends, until the reader stops.
    const FilePath path = pathArgument(args.first());
    const Result<std::unique_ptr<FileReader>> reader = path.openForReading();
    if (!reader)
        return fail(reader.error());
    for (;;) {
        if (InterruptGuard::interrupted())
            return interruptedFail(Tr::tr("Interrupted."));
        const Result<QByteArray> piece = (*reader)->read(DeviceFileAccess::streamPieceSize);
        if (!piece)
            return fail(piece.error());
        if (piece->isEmpty())
            return 0;
        if (!writeRaw(*piece))
            return fail(Tr::tr("Cannot write to standard output."));
    }
}

int putCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usage(Tr::tr("put PATH  (the contents come on standard input)"));
    const FilePath path = pathArgument(args.first());
    if (const QString unreadable = unreadableStandardInput(); !unreadable.isEmpty()) {
        return fail(Tr::tr("%1 \"%2\" was left as it was.").arg(unreadable, path.toUserOutput()));
    }
    waitForBackgroundWork();
    const InterruptGuard guard;
    const Result<std::unique_ptr<FileWriter>> writer = path.openForReplacing();
    if (!writer)
        return fail(writer.error());
    for (;;) {
        const Result<QByteArray> piece = readStandardInput(DeviceFileAccess::streamPieceSize);
        if (InterruptGuard::interrupted()) {
            (*writer)->abort();
            return interruptedFail(
                Tr::tr("Interrupted: \"%1\" was left as it was.").arg(path.toUserOutput()));
        }
        if (!piece) {
            (*writer)->abort();
            return fail(Tr::tr("%1 \"%2\" was left as it was.").arg(piece.error(), path.toUserOutput()));
        }
        if (piece->isEmpty())
            break;
        if (const Result<> written = (*writer)->write(*piece); !written)
            return fail(written.error());
    }
    const Result<qint64> written = (*writer)->commit();
    if (!written)
        return fail(written.error());
    return 0;
}

int rmCommand(QStringList args)
{
    const bool recursive = takeFlag(&args, "-r");
    if (args.size() != 1)
        return usage(Tr::tr("rm [-r] PATH"));
    waitForBackgroundWork();
    const FilePath path = pathArgument(args.first());
    // Nothing is checked or asked beforehand. What a missing path gives, or a directory without
    // -r, is decided by the FilePath call and reported through its Result.
    const Result<> removed = recursive ? path.removeRecursively() : path.removeFile();
    return removed ? 0 : fail(removed.error());
}

int mkdirCommand(QStringList args)
{
    const bool parents = takeFlag(&args, "-p");
    if (args.size() != 1)
        return usage(Tr::tr("mkdir [-p] PATH"));
    waitForBackgroundWork();
    const FilePath path = pathArgument(args.first());
    // Both forms end in the same createDir() call; these checks are what makes the form without -p
    // strict. Without them "mkdir a/b" would not stop at a missing "a".
    if (!parents) {
        // The link test catches a dangling link, which takes up the name although its target does
        // not exist.
        if (path.exists() || path.isSymLink())
            return fail(Tr::tr("\"%1\" exists already.").arg(path.toUserOutput()));
        const FilePath parent = path.parentDir();
        // A path without a parent skips this check and is left to createDir().
        if (!parent.isEmpty() && !parent.isDir())
            return fail(Tr::tr("\"%1\" is not a directory.").arg(parent.toUserOutput()));
    }
    const Result<> created = path.createDir();
    return created ? 0 : fail(created.error());
}

// The target of a copy or a move: into an existing directory under the source's name.
FilePath targetFor(const FilePath &source, const FilePath &target)
{
    // With "docs" an existing directory, "a.txt" to "docs" gives "docs/a.txt". A target that does
    // not exist is taken as the new name itself.
    return target.isDir() ? target.pathAppended(source.fileName()) : target;
}

int cpCommand(const QStringList &args)
{
    if (args.size() != 2)
        return usage(Tr::tr("cp SOURCE TARGET"));
    waitForBackgroundWork();
    const FilePath source = pathArgument(args.at(0));
    const FilePath target = targetFor(source, pathArgument(args.at(1)));
    if (source.isDir()) {
        const Result<> copied = source.copyRecursively(target);
        return copied ? 0 : fail(copied.error());
    }
    const InterruptGuard guard;
    const Result<> copied = source.copyFile(target, [] { return InterruptGuard::interrupted(); });
    if (!copied && InterruptGuard::interrupted())
        return interruptedFail(copied.error());
    return copied ? 0 : fail(copied.error());
}

int mvCommand(const QStringList &args)
{
    if (args.size() != 2)
        return usage(Tr::tr("mv SOURCE TARGET"));
    waitForBackgroundWork();
    const FilePath source = pathArgument(args.at(0));
    // Files and directories take the same call here; only the target gets the treatment it has in
    // cp.
    const Result<> moved = source.renameFile(targetFor(source, pathArgument(args.at(1))));
    return moved ? 0 : fail(moved.error());
}

int lnCommand(QStringList args)
{
    // The flag is required, and takeFlag() has to run before the count: "ln -s a b" has three
    // arguments at first and two afterwards.
    if (!takeFlag(&args, "-s") || args.size() != 2)
        return usage(Tr::tr("ln -s TARGET PATH"));
    waitForBackgroundWork();
    const FilePath link = pathArgument(args.at(1));
    const QString targetText = args.at(0);
    // The target is text kept in the link and read where the link lies: a POSIX path names a
    // file of the link's own device as written. A Windows path or a device path is mapped to
    // the form that device reads (a drive of a WSL distribution under its automount root), or
    // refused when it cannot reach it. A relative target stays relative: it is read from the
    // link's directory.
    const bool posixAbsolute = targetText.startsWith(u'/');
    const bool absolute = posixAbsolute || targetText.startsWith(u'\\')
        || targetText.contains(QLatin1String("://"))
        || (targetText.size() >= 2 && targetText.at(1) == u':');
    const FilePath target = posixAbsolute && !link.isLocal()
        ? link.withNewPath(targetText)
        : absolute ? link.withNewMappedPath(pathArgument(targetText))
                   : FilePath::fromParts({}, {}, targetText);
    // A target the link's device cannot reach arrives here as an empty path; it must not get into
    // createSymLink().
    if (target.isEmpty())
        return fail(Tr::tr("\"%1\" cannot be reached from \"%2\".")
                        .arg(targetText, link.toUserOutput()));
    const Result<> created = link.createSymLink(target);
    return created ? 0 : fail(created.error());
}

int dfCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usage(Tr::tr("df PATH"));
    waitForBackgroundWork();
    const FilePath path = pathArgument(args.first());
    const Result<qint64> available = path.bytesAvailable();
    if (!available)
        return fail(available.error());
    // The byte count is exact and the MiB figure is rounded down: 5000000 bytes are shown as 4
    // MiB.
    printOut(Tr::tr("%1 bytes available (%2 MiB) on the file system of %3")
                 .arg(*available)
                 .arg(*available / (1024 * 1024))
                 .arg(path.toUserOutput()));
    return 0;
}

} // namespace

void noteStandardInput()
{
#ifndef Q_OS_WIN
    struct stat st {};
    if (::fstat(0, &st) != 0 && errno == EBADF) {
        standardInputWasClosed = true;
        // Taken, so that no file the program opens later passes for standard input.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd > 0)
            ::close(fd);
    }
#endif
}

// The help texts are translated when this runs, so the translators have to be installed first;
// main() loads them before it registers commands.
void registerFileCommands()
{
    registerHostCommand("ls", Tr::tr("[-l] PATH -- Lists a directory of this machine or a device."),
                        lsCommand);
    registerHostCommand("stat", Tr::tr("PATH -- Shows what is known of a file."), statCommand);
    registerHostCommand("cat", Tr::tr("PATH -- Writes a file's contents to standard output."),
                        catCommand);
    registerHostCommand("put", Tr::tr("PATH -- Writes standard input into a file."), putCommand);
    registerHostCommand("rm", Tr::tr("[-r] PATH -- Removes a file, or a whole directory with -r."),
                        rmCommand);
    registerHostCommand("mkdir", Tr::tr("[-p] PATH -- Creates a directory (with -p its parents)."),
                        mkdirCommand);
    registerHostCommand("cp", Tr::tr("SOURCE TARGET -- Copies a file or a directory."), cpCommand);
    registerHostCommand("mv", Tr::tr("SOURCE TARGET -- Renames or moves a file."), mvCommand);
    registerHostCommand("ln", Tr::tr("-s TARGET PATH -- Creates a symbolic link."), lnCommand);
    registerHostCommand("df", Tr::tr("PATH -- Shows the bytes available where a path lies."),
                        dfCommand);
}

} // namespace Tarnix::App
