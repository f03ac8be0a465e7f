/*
 * Carries out file operations on a device by sending framed requests over one shared BridgeChannel
 * to a helper process, and turns the answers into the host's results and error sentences. A
 * request is built with Writer under an id; its answer is checked by type, then its payload is
 * decoded with Reader in the order of its fields. init, or deployAndInit which first installs the
 * helper, starts the channel. Readers, writers and watchers handed out hold a share of the
 * channel, so it can outlive the FileAccess that made them.
 */
#include "fileaccess.h"

#include "bridgechannel.h"

#include <host/devices/devicemanager.h>
#include <host/devices/idevice.h>
#include <host/process/process.h>
#include <host/tr.h>

#include <QFileInfo>

#include <cerrno>
#include <mutex>

namespace CmdBridge {

using namespace Protocol;
using namespace Tarnix;
using CallKind = BridgeChannel::CallKind;
using Answer = BridgeChannel::Answer;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The text is decoded into a new QString, so the result stays valid after the viewed payload is
// gone.
QString fromView(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// Gives the reason for a failed call and, if asked, its error code. A channel failure wins: it
// carries its own text, has no payload worth decoding and reports code 0, so callers that switch
// on the code fall through to their general case.
QString bridgeMessage(const Answer &answer, int *error = nullptr)
{
    if (!answer.channelError.isEmpty()) {
        if (error)
            *error = 0;
        return answer.channelError;
    }
    // An error payload is the code as a 32-bit integer followed by the text; the code has to be
    // read even if the caller does not want it, since the text starts after it.
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    const int code = r.i32();
    if (error)
        *error = code;
    const QString text = fromView(r.str());
    // The bridge says "cannot <do>: <reason>"; the host's sentence names the action itself.
    const qsizetype colon = text.lastIndexOf(QLatin1String(": "));
    // With "cannot remove: Is a directory" the separator is found at 13 and the text from 15 on,
    // "Is a directory", is kept. Text without a separator is passed on whole.
    return colon < 0 ? text : text.mid(colon + 2);
}

// Converts the wire form of a stat into the host's form. The caller says whether the path itself
// is a link, because a stat that followed the link no longer shows it.
FilePathInfo toPathInfo(const StatInfo &s, bool isSymLink)
{
    FilePathInfo info;
    info.isSymLink = isSymLink;
    // A missing file keeps the default type, size and date, with only the link flag filled in;
    // that is how a link without a target is described.
    if (!s.exists)
        return info;
    // The upper bits of a POSIX mode hold the file type: 0100644 masked with 0170000 gives
    // 0100000, a regular file. Sockets, pipes and device nodes end up as Other.
    const std::uint32_t type = s.mode & 0170000;
    info.type = type == 0100000 ? FilePathInfo::File
                : type == 0040000 ? FilePathInfo::Directory
                                  : FilePathInfo::Other;
    info.size = qint64(s.size);
    // Nanoseconds become milliseconds by integer division, so 1500000 is stored as 1 and the finer
    // part is lost.
    info.lastModified = QDateTime::fromMSecsSinceEpoch(s.mtimeNs / 1000000);
    QFile::Permissions p;
    // The nine low mode bits map one to one to the owner, group and other flags: 0640 gives
    // ReadOwner, WriteOwner and ReadGroup.
    const std::uint32_t m = s.mode;
    if (m & 0400) p |= QFile::ReadOwner;
    if (m & 0200) p |= QFile::WriteOwner;
    if (m & 0100) p |= QFile::ExeOwner;
    if (m & 0040) p |= QFile::ReadGroup;
    if (m & 0020) p |= QFile::WriteGroup;
    if (m & 0010) p |= QFile::ExeGroup;
    if (m & 0004) p |= QFile::ReadOther;
    if (m & 0002) p |= QFile::WriteOther;
    if (m & 0001) p |= QFile::ExeOther;
    // The User flags come from the separate access field and not from the mode, so they can differ
    // from the owner flags next to them.
    if (s.access & accessRead) p |= QFile::ReadUser;
    if (s.access & accessWrite) p |= QFile::WriteUser;
    if (s.access & accessExecute) p |= QFile::ExeUser;
    info.permissions = p;
    info.linkCount = int(s.linkCount);
    return info;
}

} // namespace

// The bridge's answer turned into the host's sentences.
class FileAccessErrors : public DeviceFileAccess
{
public:
    // Four codes have a sentence of their own that needs nothing but the path. The rest, including
    // a channel failure with its code 0, names the action and adds the reason text.
    static ResultError of(const Answer &answer, FileOperation action, const FilePath &path)
    {
        int code = 0;
        const QString reason = bridgeMessage(answer, &code);
        switch (code) {
        case ENOENT: return noSuchFile(path);
        case ENOTDIR: return notADirectory(path);
        case EISDIR: return isADirectory(path);
        case EACCES: return permissionDenied(path);
        default: return failed(action, path, reason);
        }
    }
    // This and the small functions after it pass on the inherited sentence builders under public
    // names, so that the free functions and helper classes here can use them.
    static ResultError missing(const FilePath &path) { return noSuchFile(path); }
    static ResultError noLink(const FilePath &path) { return notASymLink(path); }
    static ResultError notFile(const FilePath &path) { return notAFile(path); }
    static ResultError fail(FileOperation action, const FilePath &path, const QString &reason)
    {
        return failed(action, path, reason);
    }
    static ResultError notDirectory(const FilePath &path) { return notADirectory(path); }
    static ResultError writeFailedFor(const FilePath &path, const QString &reason)
    {
        return writeFailed(path, reason);
    }
    // WriteEnd's answer: the bytes written, or what failed and what the target is now.
    static Result<qint64> writeAnswer(const Answer &answer, const FilePath &path)
    {
        // A success counts only if the number was read completely and is not negative; otherwise
        // the write is reported as failed, because nothing certain is known about how it ended.
        if (answer.type == MessageType::IntReply) {
            Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
            const std::int64_t written = r.i64();
            if (r.done() && written >= 0)
                return qint64(written);
            return writeFailed(path, Tr::tr("the command bridge sent a damaged answer"));
        }
        int code = 0;
        const QString reason = bridgeMessage(answer, &code);
        // Without an answer from the bridge there is no payload to examine, so this has to return
        // before the text is read again below.
        if (!answer.channelError.isEmpty())
            return writeFailed(path, reason);
        switch (code) {
        // The target may well be new, so ENOENT is about the directory that should hold it, and
        // the sentence names the parent.
        case ENOENT: return noSuchFile(path.parentDir());
        case EISDIR: return isADirectory(path);
        case EACCES: return permissionDenied(path);
        default: break;
        }
        // The payload is decoded a second time because bridgeMessage dropped everything before the
        // last separator, and the "in place" mark may stand in that part. The code is read only to
        // get past it.
        Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
        r.i32();
        const std::string_view text = r.str();
        if (text.find("in place") != std::string_view::npos)
            return writeInPlaceFailed(path, reason);
        return writeFailed(path, reason);
    }
};

// The back end of the device that owns the path, for a creator that names none.
static std::unique_ptr<ProcessInterface> processOfOwningDevice(const FilePath &executable)
{
    // There may be no device manager, or no device that owns the path; both end in a null pointer
    // for the caller.
    const IDevice::Ptr device = DeviceManager::instance() ? DeviceManager::instance()->deviceForPath(executable)
                                                          : IDevice::Ptr();
    return std::unique_ptr<ProcessInterface>(device ? device->createProcessInterface() : nullptr);
}

// Only sets up the channel; no process is started until init. An empty factory is replaced by the
// one that asks the device owning the executable.
FileAccess::FileAccess(std::function<void()> exitHandler, ProcessFactory processFactory)
    : m_channel(std::make_shared<BridgeChannel>(
        std::move(exitHandler), processFactory ? std::move(processFactory) : processOfOwningDevice))
{}

FileAccess::~FileAccess() = default;

// Picks the helper binary on the host by system and architecture. For OsArchArm64 the name is
// "cmdbridge-aarch64" inside helperDirectory; a system or architecture without a helper gets its
// own error before the disk is looked at.
Result<FilePath> FileAccess::bridgeExecutable(OsType osType, OsArch osArch, const FilePath &helperDirectory)
{
    if (osType != OsTypeLinux)
        return ResultError(Tr::tr("There is no command bridge for %1.").arg(osTypeToString(osType)));
    QString machine;
    switch (osArch) {
    case OsArchAMD64: machine = QStringLiteral("x86_64"); break;
    case OsArchArm64: machine = QStringLiteral("aarch64"); break;
    default: break;
    }
    if (machine.isEmpty()) {
        return ResultError(Tr::tr("There is no command bridge for the architecture \"%1\".")
                               .arg(osArchToString(osArch)));
    }
    const FilePath executable = helperDirectory.pathAppended(QStringLiteral("cmdbridge-") + machine);
    // A directory of that name does not count, so a success names a regular file, or a link to
    // one, that was there at the time of the check.
    if (!QFileInfo(executable.nativePath()).isFile()) {
        return ResultError(Tr::tr("The command bridge for \"%1\" is missing: \"%2\" does not exist.")
                               .arg(machine, executable.toUserOutput()));
    }
    return executable;
}

void FileAccess::setStartTimeout(std::chrono::milliseconds timeout)
{
    m_channel->setStartTimeout(timeout);
}

void FileAccess::setCallTimeout(std::chrono::milliseconds timeout)
{
    m_channel->setCallTimeout(timeout);
}

void FileAccess::setPidMarker(const QString &pidMarker)
{
    m_pidMarker = pidMarker;
}

// Starts the helper and optionally deletes its file. The order is fixed: the deletion is itself a
// request to the helper, so the channel has to be up first, and a failed start leaves the file
// where it is.
Result<> FileAccess::init(const FilePath &bridgePath, const Environment &environment, bool removeWhenStarted)
{
    if (m_channel->isRunning())
        return ResultError(Tr::tr("The command bridge is running already."));
    const Result<> started = m_channel->start(CommandLine(bridgePath, {}), environment);
    if (!started)
        return started;
    if (removeWhenStarted) {
        // A running program keeps its file; the copy was for this session only.
        const Result<> removed = removeFile(bridgePath);
        if (!removed)
            return removed;
    }
    return ResultOk;
}

// Runs a shell script on the device, feeds it the input on standard input and gives back its
// trimmed output. It blocks the caller for up to 60 seconds.
static Result<QString> runOnDevice(const FilePath &deviceRoot, const QString &script,
                                   const QStringList &arguments, const Environment &environment,
                                   const QByteArray &input)
{
    Process process;
    // After "-c" and the script, the shell takes the next word as $0. The extra "sh" fills that
    // place, so the first of the arguments arrives as $1.
    QStringList all{QStringLiteral("-c"), script, QStringLiteral("sh")};
    all += arguments;
    process.setCommand(CommandLine(deviceRoot.withNewPath(QStringLiteral("/bin/sh")), all));
    process.setEnvironment(environment);
    process.setWriteData(input);
    // Its pid is of no use here.
    process.setExtraData(QStringLiteral("Process.TargetReportsPid"), true);
    process.runBlocking(std::chrono::seconds(60));
    // A non-zero exit, a failed start and a timeout are all errors here, and the message includes
    // what the script wrote to standard error.
    if (process.result() != ProcessResult::FinishedWithSuccess)
        return ResultError(process.exitMessage(FailureMessageFormat::WithStdErr));
    return process.cleanedStdOut().trimmed();
}

// Finds the architecture, loads the matching helper on the host, installs it on the device through
// the shell and starts it from there. A step that fails ends the sequence, and its reason is
// wrapped in the one deployment sentence.
Result<> FileAccess::deployAndInit(const FilePath &helperDirectory, const FilePath &deviceRoot,
                                   const Environment &environment, std::optional<OsArch> osArch)
{
    const auto deployError = [](const QString &why) {
        return ResultError(Tr::tr("Cannot deploy the command bridge: %1").arg(why));
    };
    // A caller that knows the architecture saves one process on the device. Otherwise the output
    // of uname, such as "x86_64", is translated, and an unknown name ends the deployment.
    if (!osArch) {
        const Result<QString> machine
            = runOnDevice(deviceRoot, QStringLiteral("uname -m"), {}, environment, {});
        if (!machine)
            return deployError(machine.error());
        const Result<OsArch> arch = osArchFromString(*machine);
        if (!arch)
            return deployError(arch.error());
        osArch = *arch;
    }
    const Result<FilePath> local = bridgeExecutable(OsTypeLinux, *osArch, helperDirectory);
    if (!local)
        return deployError(local.error());
    QFile file(local->nativePath());
    if (!file.open(QIODevice::ReadOnly))
        return deployError(Tr::tr("Cannot read \"%1\": %2").arg(local->toUserOutput(), file.errorString()));
    const QByteArray bridge = file.readAll();

    // The bytes go in on standard input, land under a temporary name beside the target and
    // replace it by a rename, unless the copy there is the same already. Paths are arguments,
    // never part of the script.
    static const QString script = QStringLiteral(
        "set -e\n"
        "dir=\"$HOME/.cache/tarnix\"\n"
        "target=\"$dir/$1\"\n"
        "mkdir -p \"$dir\"\n"
        "chmod 700 \"$dir\"\n"
        "tmp=$(mktemp \"$dir/.$1.XXXXXX\")\n"
        "trap 'rm -f \"$tmp\"' EXIT\n"
        "cat > \"$tmp\"\n"
        "if [ -x \"$target\" ] && cmp -s \"$tmp\" \"$target\"; then\n"
        "  echo \"$target\"; exit 0\n"
        "fi\n"
        "chmod 700 \"$tmp\"\n"
        "mv -f \"$tmp\" \"$target\"\n"
        "echo \"$target\"\n");
    // The script builds its directory from $HOME. With an empty value that would be
    // "/.cache/tarnix" at the root of the device, so it is refused before the script runs.
    if (environment.value(QStringLiteral("HOME")).isEmpty())
        return deployError(Tr::tr("The device's environment has no HOME."));
    // The file name becomes $1, so "cmdbridge-x86_64" lands in
    // "$HOME/.cache/tarnix/cmdbridge-x86_64". The temporary file is in the same directory, which
    // lets mv replace the target by a rename. Both ways out of the script print the target as its
    // only output, and that output is the path used below.
    const Result<QString> target
        = runOnDevice(deviceRoot, script, {local->fileName()}, environment, bridge);
    if (!target)
        return deployError(target.error());
    // The file is kept, unlike a copy made for one session: the next deployment compares against
    // it and can leave it in place.
    const Result<> started = init(deviceRoot.withNewPath(*target), environment, false);
    if (!started)
        return deployError(started.error());
    return ResultOk;
}

bool FileAccess::isRunning() const
{
    return m_channel->isRunning();
}

qint64 FileAccess::bridgePid() const
{
    return m_channel->bridgePid();
}

qint64 FileAccess::processId() const
{
    return m_channel->processId();
}

QString FileAccess::bridgeMachine() const
{
    return m_channel->bridgeMachine();
}

// Operations whose one answer comes after work in proportion to a tree or a file: the bridge
// may be silent for this long while it does them.
static constexpr std::chrono::milliseconds longCallTimeout = std::chrono::minutes(2);

// pathCall and twoPathCall look the wait up here by message type. A new request whose single
// answer may take long has to be added to the list, or it gets no longer wait than a simple query.
static std::chrono::milliseconds timeoutFor(MessageType type)
{
    switch (type) {
    case MessageType::RemoveRecursively:
    case MessageType::CopyFile:
        return longCallTimeout;
    default:
        return {};
    }
}

// One request with one path and one answer frame.
static Answer pathCall(BridgeChannel &channel, MessageType type, const FilePath &path)
{
    const std::string p = utf8(path.path());
    // The id comes from the channel, so the frame can only be put together inside the callback.
    return channel.call(CallKind::Single, [&](std::uint32_t id) { return Writer(type, id).str(p).finish(); },
                        {}, timeoutFor(type));
}

// The two paths go out in the order given, and that order is part of the request's meaning: copy
// and rename pass source then target, createSymLink passes the link's content then the link.
static Answer twoPathCall(BridgeChannel &channel, MessageType type, const FilePath &a, const FilePath &b)
{
    const std::string p = utf8(a.path());
    const std::string q = utf8(b.path());
    return channel.call(CallKind::Single,
                        [&](std::uint32_t id) { return Writer(type, id).str(p).str(q).finish(); },
                        {}, timeoutFor(type));
}

// True needs the right type and a payload of exactly one byte with the value 1. An error, a
// channel failure or an odd payload gives false, so a false from the yes/no queries can also mean
// that the question was not answered.
static bool boolAnswer(const Answer &answer)
{
    return answer.type == MessageType::BoolReply && answer.payload.size() == 1 && answer.payload.at(0) == 1;
}

// For requests whose success carries no data. An answer of another type is treated as a failure of
// the given action on the given path.
static Result<> okAnswer(const Answer &answer, FileOperation action, const FilePath &path)
{
    if (answer.type == MessageType::Ok)
        return ResultOk;
    return FileAccessErrors::of(answer, action, path);
}

// The text is returned only if the payload was decoded in full; a cut one becomes an error and
// does not pass as a shorter string. An empty string is a valid result here, and callers give it
// their own meaning.
static Result<QString> stringAnswer(const Answer &answer, FileOperation action, const FilePath &path)
{
    if (answer.type != MessageType::StringReply)
        return FileAccessErrors::of(answer, action, path);
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    const QString text = fromView(r.str());
    if (!r.done())
        return FileAccessErrors::fail(action, path, Tr::tr("the command bridge sent a damaged answer"));
    return text;
}

// Stat of the path, links followed or not; an error when the bridge could not be asked.
static Result<StatInfo> statCall(BridgeChannel &channel, const FilePath &path, bool follow)
{
    const std::string p = utf8(path.path());
    const Answer answer = channel.call(CallKind::Single, [&](std::uint32_t id) {
        // The last byte chooses between the file a link points to (1) and the link itself (0).
        return Writer(MessageType::Stat, id).str(p).u8(follow ? 1 : 0).finish();
    });
    if (answer.type != MessageType::StatReply)
        return FileAccessErrors::of(answer, FileOperation::ReadInformation, path);
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    const StatInfo info = r.stat();
    // An empty or cut answer would read as a missing file.
    if (!r.done())
        return FileAccessErrors::fail(FileOperation::ReadInformation, path,
                                      Tr::tr("the command bridge sent a damaged answer"));
    // A path that does not exist is still a good answer, with exists unset. Callers have to check
    // that field or go through existingStat.
    return info;
}

// For queries that make no sense without a file: it turns a stat with exists unset into an error.
// Links are followed, so the values describe the target, and a link without a target counts as
// missing.
static Result<StatInfo> existingStat(BridgeChannel &channel, const FilePath &path)
{
    const Result<StatInfo> s = statCall(channel, path, true);
    if (s && !s->exists)
        return FileAccessErrors::missing(path);
    return s;
}

Result<> FileAccess::signalProcess(int pid, ControlSignal signal) const
{
    // For POSIX kill, 0 and negative numbers address process groups or all processes, so only a
    // positive id may go out.
    if (pid <= 0)
        return ResultError(Tr::tr("Refusing to signal the process id %1.").arg(pid));
    // Not each control signal has a signal number; closing the input channel has none, and the
    // check below stops it before a request is made.
    const int number = ProcessInterface::controlSignalToInt(signal);
    if (number <= 0)
        return ResultError(Tr::tr("Closing the input channel is no signal for process %1.").arg(pid));
    const Answer answer = m_channel->call(CallKind::Single, [&](std::uint32_t id) {
        // The id travels as 64 bits and the signal as 32 bits, in this order.
        return Writer(MessageType::SignalProcess, id).i64(pid).i32(number).finish();
    });
    if (answer.type == MessageType::Ok)
        return ResultOk;
    return ResultError(Tr::tr("Cannot send signal %1 to process %2: %3")
                           .arg(number)
                           .arg(pid)
                           .arg(bridgeMessage(answer)));
}

// Reads the helper's own environment: a count followed by that many "NAME=value" strings.
Result<Environment> FileAccess::deviceEnvironment() const
{
    const Answer answer = m_channel->call(CallKind::Single, [](std::uint32_t id) {
        return Writer(MessageType::GetEnvironment, id).finish();
    });
    if (answer.type != MessageType::EnvironmentReply)
        return ResultError(Tr::tr("Cannot read the environment of the command bridge: %1").arg(bridgeMessage(answer)));
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    Environment environment(OsTypeLinux);
    // The count comes from the payload, so the loop also stops as soon as the reader fails; a
    // count larger than the data cannot keep it running.
    for (std::uint32_t count = r.u32(); count > 0 && r.ok(); --count) {
        const QString entry = fromView(r.str());
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // Only the first equals sign separates: "OPTS=a=b" has it at 4 and gives the name "OPTS"
        // and the value "a=b". Entries without a sign, or with nothing before it, are skipped.
        if (equals > 0)
            environment.set(entry.left(equals), entry.mid(equals + 1));
    }
    return environment;
}

bool FileAccess::isExecutableFile(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsExecutableFile, filePath));
}

bool FileAccess::isReadableFile(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsReadableFile, filePath));
}

bool FileAccess::isWritableFile(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsWritableFile, filePath));
}

bool FileAccess::isReadableDirectory(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsReadableDirectory, filePath));
}

bool FileAccess::isWritableDirectory(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsWritableDirectory, filePath));
}

bool FileAccess::isFile(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsFile, filePath));
}

bool FileAccess::isDirectory(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsDirectory, filePath));
}

bool FileAccess::isSymLink(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::IsSymLink, filePath));
}

// Directories are left out because their link count commonly includes their own "." entry and the
// ".." of subdirectories, which would make it exceed one without a hard link made by a user. A
// failed stat gives false.
bool FileAccess::hasHardLinks(const FilePath &filePath) const
{
    const Result<StatInfo> s = statCall(*m_channel, filePath, true);
    return s && s->exists && (s->mode & 0170000) != 0040000 && s->linkCount > 1;
}

// The error code of a bridge's Error answer; 0 for any other answer.
static int errorCode(const Answer &answer)
{
    int code = 0;
    if (answer.type == MessageType::Error && answer.channelError.isEmpty())
        bridgeMessage(answer, &code);
    return code;
}

// The two codes are examined before okAnswer, which would put the wrong path or sentence on them.
// A directory at the path is reported as not being a file, and ENOENT is about the parent, since
// the file itself need not exist beforehand.
Result<> FileAccess::ensureExistingFile(const FilePath &filePath) const
{
    const Answer answer = pathCall(*m_channel, MessageType::EnsureExistingFile, filePath);
    if (errorCode(answer) == EISDIR)
        return FileAccessErrors::notFile(filePath);
    if (errorCode(answer) == ENOENT)
        return FileAccessErrors::missing(filePath.parentDir());
    return okAnswer(answer, FileOperation::Create, filePath);
}

Result<> FileAccess::createDirectory(const FilePath &filePath) const
{
    return okAnswer(pathCall(*m_channel, MessageType::CreateDirectory, filePath),
                    FileOperation::CreateDirectory, filePath);
}

bool FileAccess::exists(const FilePath &filePath) const
{
    return boolAnswer(pathCall(*m_channel, MessageType::Exists, filePath));
}

Result<> FileAccess::removeFile(const FilePath &filePath) const
{
    return okAnswer(pathCall(*m_channel, MessageType::RemoveFile, filePath), FileOperation::Remove, filePath);
}

Result<> FileAccess::removeRecursively(const FilePath &filePath) const
{
    // The root is refused on the host, before a request exists.
    if (filePath.path() == QLatin1String("/"))
        return FileAccessErrors::fail(FileOperation::Remove, filePath, Tr::tr("it is the root directory"));
    const Answer answer = pathCall(*m_channel, MessageType::RemoveRecursively, filePath);
    int code = 0;
    // The comma expression calls bridgeMessage only for the code it stores, and then compares it.
    // EPERM from the bridge is given the same sentence as the root check above; other errors go on
    // to okAnswer.
    if (answer.type == MessageType::Error && (bridgeMessage(answer, &code), code == EPERM))
        return FileAccessErrors::fail(FileOperation::Remove, filePath, Tr::tr("it is the root directory"));
    return okAnswer(answer, FileOperation::Remove, filePath);
}

// The bridge reports one code for two paths, so after some failures further queries find out which
// path the sentence should name. They run after the copy and see the state of that later moment.
Result<> FileAccess::copyFile(const FilePath &source, const FilePath &target) const
{
    const Answer answer = twoPathCall(*m_channel, MessageType::CopyFile, source, target);
    int code = 0;
    if (answer.type == MessageType::Error && (bridgeMessage(answer, &code), code == ENOENT)) {
        // Which of the two is missing decides the sentence.
        return exists(source) ? FileAccessErrors::missing(target.parentDir())
                              : FileAccessErrors::missing(source);
    }
    // This relies on the condition above having filled code for an Error answer. If the source is
    // a directory the sentence names it, otherwise the target must be the one.
    if (answer.type == MessageType::Error && code == EISDIR)
        return FileAccessErrors::of(answer, FileOperation::CopyTo, isDirectory(source) ? source : target);
    return okAnswer(answer, FileOperation::Copy, source);
}

// The first path is what the link will contain and the second is where it is created. Failures are
// reported for the link.
Result<> FileAccess::createSymLink(const FilePath &target, const FilePath &symLink) const
{
    return okAnswer(twoPathCall(*m_channel, MessageType::CreateSymLink, target, symLink),
                    FileOperation::CreateLink, symLink);
}

Result<> FileAccess::renameFile(const FilePath &source, const FilePath &target) const
{
    const Answer answer = twoPathCall(*m_channel, MessageType::RenameFile, source, target);
    const int code = errorCode(answer);
    // With these codes a rename fails because of what already stands at the target: a directory in
    // place of a file, or a directory that is not empty.
    if (code == EISDIR || code == ENOTEMPTY || code == EEXIST)
        return FileAccessErrors::of(answer, FileOperation::RenameTo, target);
    // A link whose own target is gone can still be renamed, so the source counts as present if it
    // is a link, even when exists says no. Then the target's directory is what is missing.
    if (code == ENOENT)
        return exists(source) || isSymLink(source) ? FileAccessErrors::missing(target.parentDir())
                                                   : FileAccessErrors::missing(source);
    return okAnswer(answer, FileOperation::Rename, source);
}

// Gives the link's target as a path on the same device. Only one step is resolved; if the target
// is itself a link, it is returned as it is.
Result<FilePath> FileAccess::symLinkTarget(const FilePath &filePath) const
{
    const Result<QString> target
        = stringAnswer(pathCall(*m_channel, MessageType::SymLinkTarget, filePath), FileOperation::ReadLink, filePath);
    if (!target)
        return ResultError(target.error());
    // An empty answer means that there was no link to read. Two more queries separate a path that
    // is something else from one that is not there.
    if (target->isEmpty())
        return exists(filePath) || isSymLink(filePath) ? FileAccessErrors::noLink(filePath)
                                                       : FileAccessErrors::missing(filePath);
    // An absolute target replaces the path but keeps the device part of filePath.
    if (target->startsWith(QLatin1Char('/')))
        return filePath.withNewPath(*target);
    const FilePath parent = filePath.parentDir();
    // A relative target counts from the directory of the link: "b.so.1" read from /usr/lib/b.so
    // becomes /usr/lib/b.so.1. If there is no parent path, the root takes its place.
    return (parent.isEmpty() ? filePath.withNewPath(QStringLiteral("/")) : parent).pathAppended(*target);
}

// Asks about the path itself first, and about the target only if that was a link. Plain files
// therefore cost one round trip and links two.
Result<FilePathInfo> FileAccess::filePathInfo(const FilePath &filePath) const
{
    const Result<StatInfo> own = statCall(*m_channel, filePath, false);
    if (!own)
        return ResultError(own.error());
    // 0120000 is the POSIX file type of a symbolic link; it can only show up in a stat that did
    // not follow links.
    const bool link = own->exists && (own->mode & 0170000) == 0120000;
    if (!link)
        return toPathInfo(*own, false);
    const Result<StatInfo> target = statCall(*m_channel, filePath, true);
    if (!target)
        return ResultError(target.error());
    // For a link without a target this stat has exists unset, so the result is marked as a link
    // and has no type, size or date.
    return toPathInfo(*target, true);
}

Result<QDateTime> FileAccess::lastModified(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    // Goes through toPathInfo so that the time conversion exists in one place. The link flag
    // passed here does not affect the date.
    return toPathInfo(*s, false).lastModified;
}

Result<QFile::Permissions> FileAccess::permissions(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    return toPathInfo(*s, false).permissions;
}

// Builds the POSIX mode from the owner, group and other flags: ReadOwner, WriteOwner and ReadGroup
// give 0400 + 0200 + 040 = 0640. The User flags have no entry in the table and are ignored. The
// mode replaces the old one and is not added to it.
Result<> FileAccess::setPermissions(const FilePath &filePath, QFile::Permissions permissions) const
{
    std::uint32_t mode = 0;
    const std::pair<QFile::Permission, std::uint32_t> bits[] = {
        {QFile::ReadOwner, 0400}, {QFile::WriteOwner, 0200}, {QFile::ExeOwner, 0100},
        {QFile::ReadGroup, 040}, {QFile::WriteGroup, 020}, {QFile::ExeGroup, 010},
        {QFile::ReadOther, 04}, {QFile::WriteOther, 02}, {QFile::ExeOther, 01}};
    for (const auto &[flag, bit] : bits) {
        if (permissions.testFlag(flag))
            mode |= bit;
    }
    const std::string p = utf8(filePath.path());
    const Answer answer = m_channel->call(CallKind::Single, [&](std::uint32_t id) {
        return Writer(MessageType::SetPermissions, id).str(p).u32(mode).finish();
    });
    return okAnswer(answer, FileOperation::SetPermissions, filePath);
}

Result<qint64> FileAccess::fileSize(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    return qint64(s->size);
}

Result<QString> FileAccess::owner(const FilePath &filePath) const
{
    return stringAnswer(pathCall(*m_channel, MessageType::OwnerName, filePath), FileOperation::ReadOwner,
                        filePath);
}

Result<uint> FileAccess::ownerId(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    return uint(s->uid);
}

Result<QString> FileAccess::group(const FilePath &filePath) const
{
    return stringAnswer(pathCall(*m_channel, MessageType::GroupName, filePath), FileOperation::ReadGroup,
                        filePath);
}

Result<uint> FileAccess::groupId(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    return uint(s->gid);
}

Result<qint64> FileAccess::bytesAvailable(const FilePath &filePath) const
{
    const Answer answer = pathCall(*m_channel, MessageType::BytesAvailable, filePath);
    if (answer.type != MessageType::IntReply)
        return FileAccessErrors::of(answer, FileOperation::ReadFreeSpace, filePath);
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    return qint64(r.i64());
}

Result<QString> FileAccess::fileId(const FilePath &filePath) const
{
    const Result<StatInfo> s = existingStat(*m_channel, filePath);
    if (!s)
        return ResultError(s.error());
    // An inode number is unique only within its file system, so the device number goes in front:
    // device 2049 with inode 131 gives "2049:131". Hard links to one file share the same id.
    return QStringLiteral("%1:%2").arg(s->device).arg(s->inode);
}

bool FileAccess::isSameFile(const FilePath &filePath, const FilePath &other) const
{
    return boolAnswer(twoPathCall(*m_channel, MessageType::IsSameFile, filePath, other));
}

// The listing of a directory has arrived in full before the first callback runs. Its own entries
// are reported first, and only then are the subdirectories listed, each with a request of its own.
Result<> FileAccess::iterateDirectory(const FilePath &dirPath, const IterateDirCallback &callBack,
                                      const FileFilter &filter) const
{
    const std::string p = utf8(dirPath.path());
    const Answer answer = m_channel->call(CallKind::Listing, [&](std::uint32_t id) {
        return Writer(MessageType::IterateDirectory, id).str(p).finish();
    });
    if (answer.type != MessageType::DirEnd)
        return FileAccessErrors::of(answer, FileOperation::List, dirPath);
    QList<FilePath> subdirectories;
    for (const QByteArray &batch : answer.entries) {
        Reader r(batch.constData(), std::size_t(batch.size()));
        // A batch is a count followed by name, link flag and stat for each entry. The loop ends
        // early if the reader fails.
        for (std::uint32_t count = r.u32(); count > 0 && r.ok(); --count) {
            const QString name = fromView(r.str());
            const bool link = r.u8() != 0;
            const FilePathInfo info = toPathInfo(r.stat(), link);
            // A half-read entry must not reach the callback. Leaving the loop here leads to the
            // check after it, which reports the listing as damaged.
            if (!r.ok())
                break;
            const FilePath entry = dirPath.pathAppended(name);
            // Links to directories are reported but not entered, so a link that points back up the
            // tree cannot cause an endless descent. The filter's match does not matter here: a
            // directory that is not reported itself may hold entries that are.
            if (filter.isRecursive() && info.isDirectory() && !link)
                subdirectories.append(entry);
            // Stopping is the caller's wish and no failure, so the result is Ok. Subdirectories
            // collected so far are not visited.
            if (filter.matches(name, info) && callBack(entry, info) == IterationPolicy::Stop)
                return ResultOk;
        }
        // Entries of this and earlier batches may have gone to the callback already; the error
        // tells the caller that the listing was not complete.
        if (!r.done())
            return FileAccessErrors::fail(FileOperation::List, dirPath, Tr::tr("the command bridge sent a damaged listing"));
    }
    for (const FilePath &subdirectory : subdirectories) {
        bool stopped = false;
        // A stop further down also returns Ok, so the result cannot tell it from a finished
        // listing. The wrapper around the callback records it; as the wrappers nest, each level
        // above sees the stop and ends its loop too.
        const Result<> inner = iterateDirectory(
            subdirectory,
            [&](const FilePath &entry, const FilePathInfo &info) {
                const IterationPolicy policy = callBack(entry, info);
                stopped = policy == IterationPolicy::Stop;
                return policy;
            },
            filter);
        // An unreadable directory below does not end the listing of the others.
        Q_UNUSED(inner)
        if (stopped)
            break;
    }
    return ResultOk;
}

// Reads a part of the file in one call and returns it as a single array, so the whole part is held
// in memory. openForReading serves callers that want pieces.
Result<QByteArray> FileAccess::fileContents(const FilePath &filePath, qint64 limit, qint64 offset) const
{
    const std::string p = utf8(filePath.path());
    const Answer answer = m_channel->call(CallKind::Contents, [&](std::uint32_t id) {
        // Negative values are brought into one form before they go out: an offset of -3 is sent as
        // 0 and a limit of -7 as -1.
        return Writer(MessageType::ReadFile, id).str(p).i64(std::max<qint64>(0, offset)).i64(limit < 0 ? -1 : limit).finish();
    });
    if (answer.type != MessageType::DataEnd)
        return FileAccessErrors::of(answer, FileOperation::Read, filePath);
    return answer.contents;
}

namespace {

// Copies the bytes, which is needed because the frames passed in are mostly temporaries that end
// with the statement.
QByteArray frameBytes(const std::string &frame)
{
    return QByteArray(frame.data(), qsizetype(frame.size()));
}

// One open file of the bridge, read piece by piece from the one descriptor: a file renamed over
// the path meanwhile is not mixed in.
class BridgeReader : public FileReader
{
public:
    BridgeReader(std::shared_ptr<BridgeChannel> channel, std::int64_t handle, const FilePath &filePath)
        : m_channel(std::move(channel)), m_handle(handle), m_filePath(filePath)
    {}
    // The close request is posted without waiting, so destroying a reader does not block on the
    // bridge, and a failure to close is not reported. The reader's share of the channel keeps it
    // alive up to this point.
    ~BridgeReader() override
    {
        const std::uint32_t id = m_channel->newId();
        m_channel->post(frameBytes(Writer(MessageType::CloseFile, id).i64(m_handle).finish()));
    }
    // The position is kept on this side and sent with each request.
    Result<QByteArray> read(qint64 maxSize) override
    {
        const Answer answer = m_channel->call(CallKind::Contents, [&](std::uint32_t id) {
            // At least one byte is asked for, even if maxSize is 0 or negative, so an empty result
            // does not come from having asked for nothing.
            return Writer(MessageType::ReadAt, id).i64(m_handle).i64(m_offset).i64(qMax<qint64>(1, maxSize)).finish();
        });
        if (answer.type != MessageType::DataEnd)
            return FileAccessErrors::of(answer, FileOperation::Read, m_filePath);
        // Advances by what arrived, not by what was asked for: after 1000 bytes on a request for
        // 4096, the next read starts at 1000. A failed read returns earlier and leaves the
        // position alone.
        m_offset += answer.contents.size();
        return answer.contents;
    }

private:
    std::shared_ptr<BridgeChannel> m_channel;
    std::int64_t m_handle;
    FilePath m_filePath;
    qint64 m_offset = 0;
};

// WriteFile in Replace mode: chunks go out as they come; the bridge renames at WriteEnd.
class BridgeWriter : public FileWriter
{
public:
    // The id is drawn from the member and not from the parameter, which has been moved from by
    // then. This works because m_channel is declared before m_id and is therefore initialised
    // first.
    BridgeWriter(std::shared_ptr<BridgeChannel> channel, const FilePath &filePath)
        : m_channel(std::move(channel)), m_id(m_channel->newId()), m_filePath(filePath)
    {
        // This id names the whole write: chunks, end and abort all carry it. The request is only
        // posted, so a refusal by the bridge is not seen in the constructor.
        m_channel->post(frameBytes(Writer(MessageType::WriteFile, m_id)
                                       .str(utf8(filePath.path()))
                                       .u8(std::uint8_t(WriteMode::Replace))
                                       .finish()));
    }
    // A writer dropped without commit aborts the write; after commit or an earlier abort this does
    // nothing.
    ~BridgeWriter() override { abort(); }
    Result<> write(const QByteArray &data) override
    {
        if (m_done)
            return FileAccessErrors::writeFailedFor(m_filePath, Tr::tr("the write has ended"));
        // Splits the data into frames of at most chunkSize bytes, the last one taking the rest.
        // Empty data sends no chunk. Success here means that the chunks were handed to the
        // channel, not that they are in the file; commit gives that answer.
        for (qsizetype pos = 0; pos < data.size(); pos += chunkSize) {
            const qsizetype size = std::min<qsizetype>(chunkSize, data.size() - pos);
            m_channel->post(frameBytes(Writer(MessageType::WriteChunk, m_id)
                                           .bytes(data.constData() + pos, std::size_t(size))
                                           .finish()));
            m_unconfirmed += size;
        }
        // Now and then a round trip, so that no more than a few pieces wait in the channel
        // for a bridge that writes slowly.
        if (m_unconfirmed >= 2 * DeviceFileAccess::streamPieceSize) {
            const Answer answer = m_channel->call(CallKind::Single, [](std::uint32_t id) {
                return Writer(MessageType::Ping, id).finish();
            });
            if (answer.type != MessageType::Ok) {
                // After a failed ping the write is over for good: later calls to write and commit
                // are refused, and the destructor posts nothing more for this id.
                m_done = true;
                return FileAccessErrors::writeFailedFor(m_filePath, bridgeMessage(answer));
            }
            // Counting starts again only after an answered ping.
            m_unconfirmed = 0;
        }
        return ResultOk;
    }
    // Ends the write and waits for the bridge's verdict, given as the number of bytes written or
    // an error. It can be called once; there is no second try after a failure.
    Result<qint64> commit() override
    {
        if (m_done)
            return FileAccessErrors::writeFailedFor(m_filePath, Tr::tr("the write has ended"));
        // Set before the call, so that the destructor does not send an abort after the end frame,
        // however the call turns out.
        m_done = true;
        // Uses the id the write was opened with, since the final answer belongs to that id and not
        // to a new request.
        const Answer answer = m_channel->callWithId(m_id, CallKind::Single,
                                                    frameBytes(Writer(MessageType::WriteEnd, m_id).finish()));
        return FileAccessErrors::writeAnswer(answer, m_filePath);
    }
    // May be called repeatedly and after commit; only the first call on an unfinished write posts
    // a frame. It does not wait for the bridge.
    void abort() override
    {
        if (m_done)
            return;
        m_done = true;
        m_channel->post(frameBytes(Writer(MessageType::WriteAbort, m_id).finish()));
    }

private:
    std::shared_ptr<BridgeChannel> m_channel;
    std::uint32_t m_id;
    FilePath m_filePath;
    // Bytes posted since the last answered ping, or since the start if there was none.
    qint64 m_unconfirmed = 0;
    // Set by commit, abort or a failed ping and never cleared; no frame for m_id is posted
    // afterwards except the end frame of commit itself.
    bool m_done = false;
};

} // namespace

// Opens the file on the bridge and wraps the handle it answers with. The returned reader owns that
// handle and closes it in its destructor.
Result<std::unique_ptr<FileReader>> FileAccess::openForReading(const FilePath &filePath) const
{
    const Answer answer = pathCall(*m_channel, MessageType::OpenFile, filePath);
    if (answer.type != MessageType::IntReply)
        return FileAccessErrors::of(answer, FileOperation::Read, filePath);
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    const std::int64_t handle = r.i64();
    // Only positive numbers are handles. The check comes before the reader is built, because its
    // destructor would otherwise send a close for a number that names no open file.
    if (!r.done() || handle <= 0)
        return FileAccessErrors::fail(FileOperation::Read, filePath, Tr::tr("the command bridge sent a damaged answer"));
    return std::unique_ptr<FileReader>(std::make_unique<BridgeReader>(m_channel, handle, filePath));
}

Result<std::unique_ptr<FileWriter>> FileAccess::openForReplacing(const FilePath &filePath) const
{
    // Refused now rather than after all the contents went out.
    const Result<FilePathInfo> parent = filePathInfo(filePath.parentDir());
    if (!parent)
        return ResultError(parent.error());
    // filePathInfo succeeds for a missing path too, so this needs its own check. Links are
    // followed there, and a link to a directory passes as a parent.
    if (!parent->exists())
        return FileAccessErrors::missing(filePath.parentDir());
    if (!parent->isDirectory())
        return FileAccessErrors::notDirectory(filePath.parentDir());
    return std::unique_ptr<FileWriter>(std::make_unique<BridgeWriter>(m_channel, filePath));
}

// Sends the open frame, all chunks and the end frame under one id in a single call and waits for
// one answer. Empty data gives just the first and the last frame, so the file is replaced by an
// empty one.
Result<qint64> FileAccess::writeFileContents(const FilePath &filePath, const QByteArray &data) const
{
    const std::uint32_t id = m_channel->newId();
    QList<QByteArray> pieces;
    pieces.append(frameBytes(Writer(MessageType::WriteFile, id)
                                 .str(utf8(filePath.path()))
                                 .u8(std::uint8_t(WriteMode::Replace))
                                 .finish()));
    for (qsizetype pos = 0; pos < data.size(); pos += chunkSize) {
        const qsizetype size = std::min<qsizetype>(chunkSize, data.size() - pos);
        // The head is a chunk frame with only the size field as payload; the data follows as a
        // separate piece, so that large contents need not be copied into a frame.
        std::string head = Writer(MessageType::WriteChunk, id).u32(std::uint32_t(size)).finish();
        const std::uint32_t length = std::uint32_t(4 + size);
        // finish counted only the four bytes of the size field, so the length at the start of the
        // frame is rewritten to include the data, lowest byte first. For 1000 bytes it is 1004, or
        // 0x3ec, stored as ec 03 00 00.
        for (int i = 0; i < 4; ++i)
            head[std::size_t(i)] = char((length >> (8 * i)) & 0xff);
        pieces.append(frameBytes(head));
        // The bytes themselves are not copied: the channel keeps data until they are out.
        pieces.append(QByteArray::fromRawData(data.constData() + pos, size));
    }
    pieces.append(frameBytes(Writer(MessageType::WriteEnd, id).finish()));
    // The data goes along with the pieces because the raw ones only point into its buffer.
    const Answer answer = m_channel->callWithPieces(id, CallKind::Single, std::move(pieces), data);
    return FileAccessErrors::writeAnswer(answer, filePath);
}

// Shared by createTempFile and createTempDir, which differ in the message type and in the action
// an error names. The bridge chooses the final name and sends it back.
static Result<FilePath> createTemp(BridgeChannel &channel, MessageType type, const FilePath &templatePath)
{
    const Answer answer = pathCall(channel, type, templatePath);
    // The template itself is not expected to exist, so ENOENT is about the directory in which the
    // new entry should go.
    if (errorCode(answer) == ENOENT)
        return FileAccessErrors::missing(templatePath.parentDir());
    const FileOperation action = type == MessageType::CreateTempDir ? FileOperation::CreateTempDir
                                                                    : FileOperation::CreateTempFile;
    const Result<QString> created = stringAnswer(answer, action, templatePath);
    if (!created)
        return ResultError(created.error());
    // An empty or relative answer names no new file.
    if (!created->startsWith(u'/'))
        return FileAccessErrors::fail(action, templatePath, Tr::tr("the command bridge sent a damaged answer"));
    // The answer is a bare path; it takes over the device part of the template.
    return templatePath.withNewPath(*created);
}

Result<FilePath> FileAccess::createTempFile(const FilePath &templatePath) const
{
    return createTemp(*m_channel, MessageType::CreateTempFile, templatePath);
}

Result<FilePath> FileAccess::createTempDir(const FilePath &templatePath) const
{
    return createTemp(*m_channel, MessageType::CreateTempDir, templatePath);
}

namespace {

// Where the channel's thread hands a watch's events; the watcher may be gone by then.
struct WatchSink
{
    // Held while the watcher is notified and while its pointer is cleared, so a watcher cannot
    // finish its destruction in the middle of a notification. It is not recursive: the watcher
    // must not be destroyed from within notifyPathChanged on the same thread.
    std::mutex mutex;
    // Not owned. It is null until the watcher is constructed and again once its destruction has
    // begun, and may only be read or set under the mutex.
    FilePathWatcher *watcher = nullptr;
};

// The host's end of one watch. It puts itself into the sink on construction, gets its id only when
// the bridge has accepted the watch, and takes both back when destroyed.
class BridgeWatcher : public FilePathWatcher
{
public:
    BridgeWatcher(const FilePath &path, std::shared_ptr<BridgeChannel> channel, std::shared_ptr<WatchSink> sink)
        : FilePathWatcher(path), m_channel(std::move(channel)), m_sink(std::move(sink))
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->watcher = this;
    }
    ~BridgeWatcher() override
    {
        {
            // The pointer is cleared first, so that no event reaches an object being destroyed.
            // The inner block releases the lock before the channel is used, so an event handler
            // waiting for it can go on.
            std::lock_guard lock(m_sink->mutex);
            m_sink->watcher = nullptr;
        }
        // Id 0 means that the bridge did not accept the watch, so there is nothing to take back.
        if (m_id) {
            // The channel drops the handler before the bridge is told.
            m_channel->forgetWatch(m_id);
            // Two ids are involved: a fresh one for this request, and the watch's own id as the
            // payload.
            const std::string frame = Writer(MessageType::Unwatch, m_channel->newId()).u32(m_id).finish();
            m_channel->post(QByteArray(frame.data(), qsizetype(frame.size())));
        }
    }
    void setId(std::uint32_t id) { m_id = id; }

private:
    std::shared_ptr<BridgeChannel> m_channel;
    std::shared_ptr<WatchSink> m_sink;
    std::uint32_t m_id = 0;
};

} // namespace

Result<std::unique_ptr<FilePathWatcher>> FileAccess::watch(const FilePath &filePath) const
{
    return watchWithEvents(filePath, {});
}

// Starts a watch that reports through the returned watcher and, if given, through the events
// handler. The call waits for the bridge to accept or refuse.
Result<std::unique_ptr<FilePathWatcher>> FileAccess::watchWithEvents(const FilePath &filePath,
                                                                     const WatchEventHandler &events) const
{
    auto sink = std::make_shared<WatchSink>();
    // Created before the request, so the sink already points to a watcher if an event comes in
    // before this function returns.
    auto watcher = std::make_unique<BridgeWatcher>(filePath, m_channel, sink);
    const std::uint32_t id = m_channel->newId();
    const std::string frame = Writer(MessageType::Watch, id).str(utf8(filePath.path())).finish();
    // The handler holds the sink and not the watcher, as the channel may keep the handler longer
    // than the caller keeps the watcher.
    const Answer answer = m_channel->callWithId(
        id, CallKind::Watch, QByteArray(frame.data(), qsizetype(frame.size())),
        [sink, filePath, events](WatchEventKind kind, const QString &name) {
            // An event without a name is about the watched path itself; with one it is about an
            // entry in it: "b" under /tmp/a becomes /tmp/a/b.
            const FilePath changed = name.isEmpty() ? filePath : filePath.pathAppended(name);
            // Called without the lock and without asking whether the watcher still exists, so the
            // handler must not depend on it being alive.
            if (events)
                events(kind, changed);
            std::lock_guard lock(sink->mutex);
            if (sink->watcher)
                sink->watcher->notifyPathChanged(changed);
        });
    // On this return the watcher is destroyed with id 0 and therefore sends no Unwatch.
    if (answer.type != MessageType::Ok)
        return FileAccessErrors::of(answer, FileOperation::Watch, filePath);
    // From here on the watcher's destructor ends the watch on the bridge.
    watcher->setId(id);
    return std::unique_ptr<FilePathWatcher>(std::move(watcher));
}

} // namespace CmdBridge
