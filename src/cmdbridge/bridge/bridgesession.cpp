#include "bridgesession.h"

#include "fileoperations.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace CmdBridge {

using namespace Protocol;

// Beyond these the client is misbehaving; refused per request, not fatal.
static constexpr std::size_t maxOpenStreams = 256;
// Checked after an entry has been added, so a batch can exceed this by part of one entry.
static constexpr std::size_t maxDirEntriesPayload = 64 * 1024;
// Answers are collected and written together, so that pipelined requests cost one write.
static constexpr std::size_t flushThreshold = 2u << 20;

BridgeSession::BridgeSession(int inputFd, int outputFd) : m_in(inputFd), m_out(outputFd)
{
    // Bigger pipes carry a whole chunk per system call; refused for an ordinary user beyond
    // the system's limit, which is fine.
    ::fcntl(m_in, F_SETPIPE_SZ, int(chunkSize));
    ::fcntl(m_out, F_SETPIPE_SZ, int(chunkSize));
}

BridgeSession::~BridgeSession()
{
    for (const ReadStream &stream : m_reads)
        ::close(stream.fd);
    // A write that never ended leaves its target as it was.
    for (auto &entry : m_writes) {
        if (entry.second.replacement.fd >= 0)
            FileOperations::dropReplacement(&entry.second.replacement);
        else if (entry.second.fd >= 0)
            ::close(entry.second.fd);
    }
    for (const auto &entry : m_openFiles)
        ::close(entry.second);
    if (m_inotify >= 0)
        ::close(m_inotify);
}

// Copies the text at once, because strerror may reuse its buffer on the next call.
static std::string errorText(int error)
{
    return std::strerror(error);
}

// Queues a whole frame; nothing reaches the client until a flush. The first frame is moved into
// the empty buffer, which spares copying a large chunk. At 2 MiB (2 << 20 = 2097152 bytes) the
// buffer is written out, which bounds its growth while contents stream.
void BridgeSession::send(std::string frame)
{
    if (m_output.empty())
        m_output = std::move(frame);
    else
        m_output += frame;
    if (m_output.size() >= flushThreshold)
        flush();
}

// Writes until the buffer is empty, since one write may take just a part of it. On failure the
// buffer is dropped and m_fatal set, so callers that ignore the return value still stop at their
// next check of the flag.
bool BridgeSession::flush()
{
    std::size_t done = 0;
    while (done < m_output.size()) {
        const ssize_t n = ::write(m_out, m_output.data() + done, m_output.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The client is gone; nothing left to serve.
            m_output.clear();
            m_fatal = true;
            return false;
        }
        done += std::size_t(n);
    }
    m_output.clear();
    return true;
}

void BridgeSession::sendError(std::uint32_t id, int error, const std::string &message)
{
    send(Writer(MessageType::Error, id).i32(error).str(message).finish());
}

void BridgeSession::sendOk(std::uint32_t id)
{
    send(Writer(MessageType::Ok, id).finish());
}

void BridgeSession::sendBool(std::uint32_t id, bool value)
{
    send(Writer(MessageType::BoolReply, id).u8(value ? 1 : 0).finish());
}

void BridgeSession::sendInt(std::uint32_t id, std::int64_t value)
{
    send(Writer(MessageType::IntReply, id).i64(value).finish());
}

void BridgeSession::sendString(std::uint32_t id, std::string_view value)
{
    send(Writer(MessageType::StringReply, id).str(value).finish());
}

// For errors after which the frames can no longer be relied on. The message goes out under
// sessionId, as it belongs to no single request, and is flushed here because run() skips its last
// flush once m_fatal is set.
void BridgeSession::fail(const std::string &message)
{
    sendError(sessionId, EPROTO, message);
    flush();
    m_fatal = true;
}

// Returns 0 when the input ended between frames and the open reads were finished, 1 after a fatal
// error. SIGPIPE is ignored so that writing to a vanished client fails in flush() instead of
// killing the process.
int BridgeSession::run()
{
    ::signal(SIGPIPE, SIG_IGN);
    FrameReader reader;
    // Room for a full chunk with its header and a few small fields, so that such a frame can
    // arrive in one read.
    std::vector<char> buffer(chunkSize + headerSize + 64);
    bool inputOpen = true;
    // The end of the input does not end the session while contents are still streaming out; the
    // remaining reads are completed first.
    while (!m_fatal && (inputOpen || !m_reads.empty())) {
        pollfd fds[2] = {{m_in, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const nfds_t count = m_inotify >= 0 ? 2 : 1;
        // poll skips a negative descriptor. Without this, an input at its end would be reported as
        // ready in every round.
        if (!inputOpen)
            fds[0].fd = -1;
        // While contents stream out, look at the input without waiting, so that small requests
        // are not stuck behind a large read.
        const int timeout = m_reads.empty() ? -1 : 0;
        // Must come before the wait: with no timeout set, a client waiting for an answer still in
        // the buffer would never send more, and both sides would hang.
        if (!flush())
            break;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            fail(std::string("cannot wait for input: ") + errorText(errno));
            break;
        }
        if (ready > 0 && count == 2 && (fds[1].revents & POLLIN))
            readWatchEvents();
        // A hangup or an error is also followed by a read, which then yields the remaining bytes,
        // the end of the input or the errno to report.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(m_in, buffer.data(), buffer.size());
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                fail(std::string("cannot read the input: ") + errorText(errno));
                break;
            }
            if (n == 0) {
                inputOpen = false;
                // Bytes left in the reader at this point are the start of a frame whose rest can
                // no longer arrive.
                if (reader.pending() > 0) {
                    fail("the input ended inside a frame");
                    break;
                }
            }
            if (n > 0) {
                reader.feed(buffer.data(), std::size_t(n));
                FrameHeader header;
                std::string_view payload;
                // One read may deliver several frames, or a part of one. All complete frames are
                // served before the next wait; a partial one stays in the reader until more input
                // is fed.
                for (;;) {
                    const FrameReader::Status status = reader.next(header, payload);
                    if (status == FrameReader::Status::NeedMore)
                        break;
                    if (status == FrameReader::Status::Bad) {
                        fail("a frame header is damaged (length over " + std::to_string(maxPayloadSize)
                             + " bytes, or reserved bits set)");
                        break;
                    }
                    // False means that the session has failed, so frames still in the reader are
                    // left unserved.
                    if (!handleFrame(header, payload))
                        break;
                }
            }
        }
        // Gives each open read one chunk per round, so that a large file does not hold up the
        // others or the input. After an erase the index stays, because the next stream has moved
        // into that place.
        for (std::size_t i = 0; i < m_reads.size() && !m_fatal;) {
            if (pumpRead(m_reads[i])) {
                ++i;
            } else {
                m_reads.erase(m_reads.begin() + std::ptrdiff_t(i));
            }
        }
    }
    if (!m_fatal)
        flush();
    return m_fatal ? 1 : 0;
}

// Takes one complete frame and returns false once the session has failed. The first frame must
// pass checkHello; its reply carries the protocol's magic and version, this process's id and the
// machine name. Later frames are decoded and served as requests.
bool BridgeSession::handleFrame(const FrameHeader &header, std::string_view payload)
{
    std::string error;
    if (!m_greeted) {
        if (!checkHello(header, payload, &error)) {
            fail(error);
            return false;
        }
        m_greeted = true;
        struct utsname names {};
        ::uname(&names);
        send(Writer(MessageType::HelloReply, header.id)
                 .u32(magic)
                 .u32(version)
                 .i64(::getpid())
                 .str(names.machine)
                 .finish());
        return true;
    }
    Request request;
    // A request that cannot be decoded ends the session, unlike one that decodes well but whose
    // operation fails.
    if (!decodeRequest(header, payload, request, &error)) {
        fail(error);
        return false;
    }
    serve(request);
    return !m_fatal;
}

void BridgeSession::serve(const Request &request)
{
    const std::uint32_t id = request.id;
    const std::string path(request.path);
    const std::string path2(request.path2);
    const auto answer = [&](int error, const std::string &what) {
        if (error == 0)
            sendOk(id);
        else
            sendError(id, error, what + ": " + errorText(error));
    };
    switch (request.type) {
    case MessageType::Ping:
        sendOk(id);
        break;
    case MessageType::GetEnvironment: {
        Writer w(MessageType::EnvironmentReply, id);
        std::uint32_t count = 0;
        for (char **e = environ; e && *e; ++e)
            ++count;
        w.u32(count);
        for (char **e = environ; e && *e; ++e)
            w.str(*e);
        if (w.payloadSize() > maxPayloadSize)
            sendError(id, E2BIG, "the environment is too large");
        else
            send(w.finish());
        break;
    }
    case MessageType::IsExecutableFile:
    case MessageType::IsReadableFile:
    case MessageType::IsWritableFile:
    case MessageType::IsReadableDirectory:
    case MessageType::IsWritableDirectory:
    case MessageType::IsFile:
    case MessageType::IsDirectory:
    case MessageType::IsSymLink:
    case MessageType::Exists:
        sendBool(id, FileOperations::testPath(request.type, path));
        break;
    case MessageType::Stat:
        send(Writer(MessageType::StatReply, id)
                 .stat(FileOperations::statPath(path, request.flag != 0))
                 .finish());
        break;
    case MessageType::EnsureExistingFile:
        answer(FileOperations::ensureExistingFile(path), "cannot create the file");
        break;
    case MessageType::CreateDirectory:
        answer(FileOperations::createDirectory(path), "cannot create the directory");
        break;
    case MessageType::RemoveFile:
        answer(FileOperations::removeFile(path), "cannot remove the file");
        break;
    case MessageType::RemoveRecursively:
        answer(FileOperations::removeRecursively(path), "cannot remove");
        break;
    case MessageType::CopyFile:
        answer(FileOperations::copyFile(path, path2), "cannot copy");
        break;
    case MessageType::CreateSymLink:
        answer(::symlink(path.c_str(), path2.c_str()) == 0 ? 0 : errno, "cannot create the link");
        break;
    case MessageType::RenameFile:
        answer(::rename(path.c_str(), path2.c_str()) == 0 ? 0 : errno, "cannot rename");
        break;
    case MessageType::SymLinkTarget: {
        std::string target;
        const int error = FileOperations::symLinkTarget(path, &target);
        if (error)
            sendError(id, error, "cannot read the link: " + errorText(error));
        else
            sendString(id, target);
        break;
    }
    case MessageType::SetPermissions:
        answer(::chmod(path.c_str(), mode_t(request.value)) == 0 ? 0 : errno,
               "cannot change the permissions");
        break;
    case MessageType::OwnerName:
    case MessageType::GroupName: {
        const StatInfo info = FileOperations::statPath(path, true);
        if (!info.exists)
            sendError(id, ENOENT, "cannot read the owner: " + errorText(ENOENT));
        else if (request.type == MessageType::OwnerName)
            sendString(id, FileOperations::userName(info.uid));
        else
            sendString(id, FileOperations::groupName(info.gid));
        break;
    }
    case MessageType::BytesAvailable: {
        std::int64_t bytes = 0;
        const int error = FileOperations::bytesAvailable(path, &bytes);
        if (error)
            sendError(id, error, "cannot read the free space: " + errorText(error));
        else
            sendInt(id, bytes);
        break;
    }
    case MessageType::IsSameFile: {
        const StatInfo a = FileOperations::statPath(path, true);
        const StatInfo b = FileOperations::statPath(path2, true);
        sendBool(id, a.exists && b.exists && a.device == b.device && a.inode == b.inode);
        break;
    }
    case MessageType::IterateDirectory:
        iterateDirectory(request);
        break;
    case MessageType::ReadFile:
        startRead(request);
        break;
    case MessageType::WriteFile: {
        if (m_writes.count(id)) {
            fail("a write under request id " + std::to_string(id) + " is open already");
            break;
        }
        if (m_writes.size() >= maxOpenStreams) {
            m_writes[id].error = EMFILE;
            break;
        }
        WriteStream &stream = m_writes[id];
        if (request.flag == std::uint8_t(WriteMode::Replace)) {
            stream.error = FileOperations::openReplacement(path, &stream.replacement);
            stream.fd = stream.replacement.fd;
            break;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY
                          | (request.flag == std::uint8_t(WriteMode::Append) ? O_APPEND : O_TRUNC);
        stream.fd = ::open(path.c_str(), flags, 0666);
        if (stream.fd < 0)
            stream.error = errno;
        break;
    }
    case MessageType::WriteAbort: {
        const auto it = m_writes.find(id);
        if (it == m_writes.end()) {
            fail("an abort for request id " + std::to_string(id) + ", which has no open write");
            break;
        }
        if (it->second.replacement.fd >= 0 || !it->second.replacement.tempPath.empty())
            FileOperations::dropReplacement(&it->second.replacement);
        else if (it->second.fd >= 0)
            ::close(it->second.fd);
        m_writes.erase(it);
        sendOk(id);
        break;
    }
    case MessageType::OpenFile:
        openFile(request);
        break;
    case MessageType::ReadAt:
        readAt(request);
        break;
    case MessageType::CloseFile: {
        const auto it = m_openFiles.find(request.number1);
        if (it == m_openFiles.end()) {
            sendError(id, EBADF, "no open file has handle " + std::to_string(request.number1));
            break;
        }
        ::close(it->second);
        m_openFiles.erase(it);
        sendOk(id);
        break;
    }
    case MessageType::WriteChunk:
        writeChunk(request);
        break;
    case MessageType::WriteEnd:
        writeEnd(request);
        break;
    case MessageType::CreateTempFile:
    case MessageType::CreateTempDir: {
        std::string created;
        const int error = FileOperations::createTemp(path, request.type == MessageType::CreateTempDir,
                                                     &created);
        if (error)
            sendError(id, error, "cannot create a temporary file: " + errorText(error));
        else
            sendString(id, created);
        break;
    }
    case MessageType::Watch:
        watch(request);
        break;
    case MessageType::Unwatch:
        unwatch(request);
        break;
    case MessageType::SignalProcess:
        // Never a process group or every process: -1 would reach all of them.
        if (request.number1 <= 0 || request.number1 > INT_MAX) {
            sendError(id, EINVAL, "refusing to signal process id " + std::to_string(request.number1));
        } else if (request.number2 < 0 || request.number2 > 64) {
            sendError(id, EINVAL, "no such signal: " + std::to_string(request.number2));
        } else {
            // The host's programs lead their own process groups: the whole program (a make and
            // its compilers) is meant. A group outlives its leader while members of it live;
            // a process that leads none is signalled alone.
            const pid_t pid = pid_t(request.number1);
            const int signal = int(request.number2);
            int result = ::kill(-pid, signal);
            if (result != 0 && errno == ESRCH)
                result = ::kill(pid, signal);
            answer(result == 0 ? 0 : errno, "cannot signal process " + std::to_string(request.number1));
        }
        break;
    default:
        fail("message type " + std::to_string(int(request.type)) + " is no request");
        break;
    }
}

void BridgeSession::startRead(const Request &request)
{
    if (m_reads.size() >= maxOpenStreams) {
        sendError(request.id, EMFILE, "too many reads at once");
        return;
    }
    const std::string path(request.path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        sendError(request.id, errno, "cannot open the file: " + errorText(errno));
        return;
    }
    startReadOf(request.id, fd, request.number1, request.number2, false);
}

void BridgeSession::openFile(const Request &request)
{
    if (m_openFiles.size() >= maxOpenStreams) {
        sendError(request.id, EMFILE, "too many open files at once");
        return;
    }
    const std::string path(request.path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        sendError(request.id, errno, "cannot open the file: " + errorText(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        sendError(request.id, EISDIR, "cannot read the file: " + errorText(EISDIR));
        return;
    }
    const std::int64_t handle = m_nextHandle++;
    m_openFiles[handle] = fd;
    sendInt(request.id, handle);
}

void BridgeSession::readAt(const Request &request)
{
    const auto it = m_openFiles.find(request.number1);
    if (it == m_openFiles.end()) {
        sendError(request.id, EBADF, "no open file has handle " + std::to_string(request.number1));
        return;
    }
    if (m_reads.size() >= maxOpenStreams) {
        sendError(request.id, EMFILE, "too many reads at once");
        return;
    }
    // The stream closes its own descriptor; the handle's stays open for the next piece.
    const int fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        sendError(request.id, errno, "cannot read the file: " + errorText(errno));
        return;
    }
    startReadOf(request.id, fd, request.number2, request.number3, true);
}

void BridgeSession::startReadOf(std::uint32_t id, int fd, std::int64_t offset, std::int64_t limit,
                                bool sequential)
{
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        sendError(id, EISDIR, "cannot read the file: " + errorText(EISDIR));
        return;
    }
    // An open pipe or terminal is read on piece by piece from where it is: it has no offsets.
    if (offset > 0 && ::lseek(fd, off_t(offset), SEEK_SET) < 0 && !(sequential && errno == ESPIPE)) {
        const int error = errno;
        ::close(fd);
        sendError(id, error, "cannot seek in the file: " + errorText(error));
        return;
    }
    // A large regular file: tell the size first, so that the client makes room once.
    if (known && S_ISREG(st.st_mode) && st.st_size > off_t(chunkSize) && st.st_size > off_t(offset)) {
        std::int64_t size = std::int64_t(st.st_size) - offset;
        if (limit >= 0 && limit < size)
            size = limit;
        send(Writer(MessageType::DataSize, id).i64(size).finish());
    }
    ReadStream stream;
    stream.id = id;
    stream.fd = fd;
    if (known && S_ISREG(st.st_mode))
        stream.expected = std::max<std::int64_t>(0, std::int64_t(st.st_size) - offset);
    stream.remaining = limit;
    // A small file is answered at once, before the next request is looked at.
    if (pumpRead(stream))
        m_reads.push_back(stream);
}

// Sends at most one chunk. True means that more may follow; false means that the descriptor is
// closed and the stream must be dropped. Example: with 10 bytes expected, want is 11, so the loop
// reads 10, then meets the end, and the chunk and DataEnd leave together. Had the file grown to 25
// bytes, 11 would go out, and the next call would ask for a whole chunk, as sent has passed
// expected.
bool BridgeSession::pumpRead(ReadStream &stream)
{
    std::size_t want = chunkSize;
    if (stream.remaining >= 0 && std::uint64_t(stream.remaining) < want)
        want = std::size_t(stream.remaining);
    // A small file needs no chunk-sized buffer; one byte more finds its end in the same read.
    if (stream.expected >= stream.sent && std::uint64_t(stream.expected - stream.sent) + 1 < want)
        want = std::size_t(stream.expected - stream.sent) + 1;
    ssize_t n = 0;
    // Nothing is wanted when the limit is 0, so the stream ends without a read.
    bool atEnd = want == 0;
    std::string frame;
    if (want > 0) {
        // The header and a zero count are laid down first and the contents are read right behind
        // them, which saves copying the chunk. Both lengths are filled in once n is known.
        frame = Writer(MessageType::DataChunk, stream.id).u32(0).finish();
        const std::size_t prefix = frame.size();
        frame.resize(prefix + want);
        // Fill the chunk, so that a small file is answered with its end in one go.
        while (std::size_t(n) < want) {
            const ssize_t got = ::read(stream.fd, &frame[prefix + std::size_t(n)], want - std::size_t(n));
            if (got < 0 && errno == EINTR)
                continue;
            // The error takes the place of DataEnd. Bytes gathered for this chunk are dropped,
            // while earlier chunks have been sent already.
            if (got < 0) {
                const int error = errno;
                ::close(stream.fd);
                sendError(stream.id, error, "cannot read the file: " + errorText(error));
                return false;
            }
            if (got == 0) {
                atEnd = true;
                break;
            }
            n += got;
        }
        frame.resize(prefix + std::size_t(n));
        // The payload is the 4-byte count plus the contents, and both numbers are stored lowest
        // byte first. For n = 300 the payload is 304, written as 30 01 00 00 in hex, and the count
        // becomes 2c 01 00 00.
        const std::uint32_t payload = std::uint32_t(4 + n);
        for (int i = 0; i < 4; ++i) {
            frame[std::size_t(i)] = char((payload >> (8 * i)) & 0xff);
            frame[headerSize + std::size_t(i)] = char((std::uint32_t(n) >> (8 * i)) & 0xff);
        }
        // At the end of the file nothing may have been read; the empty chunk is then not sent.
        if (n > 0) {
            send(std::move(frame));
            stream.sent += n;
            // A negative value stands for no limit and must stay unchanged.
            if (stream.remaining > 0)
                stream.remaining -= n;
        }
    }
    if (atEnd || stream.remaining == 0) {
        ::close(stream.fd);
        // Carries the total sent, which lets the client compare it with what arrived.
        send(Writer(MessageType::DataEnd, stream.id).i64(stream.sent).finish());
        return false;
    }
    return true;
}

// Sends the entries in batches and then DirEnd, which also marks the end of an empty directory.
// The whole listing is made within this call, so no other request is served in between.
void BridgeSession::iterateDirectory(const Request &request)
{
    const std::string path(request.path);
    DIR *dir = ::opendir(path.c_str());
    if (!dir) {
        sendError(request.id, errno, "cannot list the directory: " + errorText(errno));
        return;
    }
    const int dirFd = ::dirfd(dir);
    std::string entries;
    std::uint32_t count = 0;
    // The writer sees the count alone, so the length in its header is too small once the entries
    // are appended and has to be written again.
    const auto sendBatch = [&] {
        Writer w(MessageType::DirEntries, request.id);
        w.u32(count);
        std::string frame = w.finish();
        frame += entries;
        const std::uint32_t payload = std::uint32_t(frame.size() - headerSize);
        for (int i = 0; i < 4; ++i)
            frame[std::size_t(i)] = char((payload >> (8 * i)) & 0xff);
        send(std::move(frame));
        entries.clear();
        count = 0;
    };
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        const bool isLink = S_ISLNK(st.st_mode);
        StatInfo info;
        // For a link, the second call replaces st with the data of its target. If the target is
        // missing, the entry is still listed as a link, with a default StatInfo.
        if (!isLink || ::fstatat(dirFd, name, &st, 0) == 0) {
            info = FileOperations::statInfo(st);
            info.access = FileOperations::accessOf(dirFd, name);
        }
        // Used just to encode the fields: the header is cut off below, so its id of 0 does not
        // reach the client.
        Writer w(MessageType::DirEntries, 0);
        w.str(name).u8(isLink ? 1 : 0).stat(info);
        entries += w.finish().substr(headerSize);
        ++count;
        if (entries.size() >= maxDirEntriesPayload)
            sendBatch();
    }
    ::closedir(dir);
    if (count > 0)
        sendBatch();
    send(Writer(MessageType::DirEnd, request.id).finish());
}

// Sends no answer, even on failure: the first error is stored in the stream and reported by
// writeEnd. Later chunks are then accepted and ignored, which keeps the frames in step.
void BridgeSession::writeChunk(const Request &request)
{
    const auto it = m_writes.find(request.id);
    if (it == m_writes.end()) {
        fail("a write chunk for request id " + std::to_string(request.id) + ", which has no open write");
        return;
    }
    WriteStream &stream = it->second;
    if (stream.error)
        return;
    const char *data = request.data.data();
    std::size_t size = request.data.size();
    while (size > 0) {
        const ssize_t n = ::write(stream.fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            stream.error = errno;
            return;
        }
        data += n;
        size -= std::size_t(n);
        stream.written += n;
    }
}

void BridgeSession::writeEnd(const Request &request)
{
    const auto it = m_writes.find(request.id);
    if (it == m_writes.end()) {
        fail("the end of a write for request id " + std::to_string(request.id)
             + ", which has no open write");
        return;
    }
    WriteStream stream = it->second;
    m_writes.erase(it);
    FileOperations::Replacement &replacement = stream.replacement;
    const bool replacing = replacement.fd >= 0;
    if (replacing && stream.error)
        FileOperations::dropReplacement(&replacement);
    else if (replacing)
        stream.error = FileOperations::commitReplacement(&replacement);
    else if (stream.fd >= 0 && ::close(stream.fd) != 0 && !stream.error)
        stream.error = errno;
    if (stream.error && replacement.inPlace)
        sendError(request.id, stream.error, "cannot write the file in place: " + errorText(stream.error));
    else if (stream.error)
        sendError(request.id, stream.error, "cannot write the file: " + errorText(stream.error));
    else
        sendInt(request.id, stream.written);
}

// The request's id becomes the name of the watch: its events carry that id, and unwatch refers to
// it. The inotify descriptor is created on first use, and run() polls it from then on.
void BridgeSession::watch(const Request &request)
{
    if (m_watchDescriptorById.count(request.id)) {
        fail("a watch under request id " + std::to_string(request.id) + " exists already");
        return;
    }
    if (m_inotify < 0) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0) {
            sendError(request.id, errno, "cannot watch: " + errorText(errno));
            return;
        }
    }
    const std::string path(request.path);
    const int wd = ::inotify_add_watch(m_inotify, path.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DELETE
                                           | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
    if (wd < 0) {
        sendError(request.id, errno, "cannot watch: " + errorText(errno));
        return;
    }
    // inotify returns the same descriptor when one file is watched twice, even through different
    // paths, so a descriptor maps to a set of ids. Both maps must be changed together.
    m_watchIdsByDescriptor[wd].insert(request.id);
    m_watchDescriptorById[request.id] = wd;
    sendOk(request.id);
}

// Two ids are involved: request.value names the watch to end, request.id receives the answer. The
// kernel's watch is removed when its last id goes, as other ids may share the descriptor.
void BridgeSession::unwatch(const Request &request)
{
    const auto it = m_watchDescriptorById.find(request.value);
    if (it == m_watchDescriptorById.end()) {
        sendError(request.id, ENOENT, "no watch has request id " + std::to_string(request.value));
        return;
    }
    const int wd = it->second;
    m_watchDescriptorById.erase(it);
    auto &ids = m_watchIdsByDescriptor[wd];
    ids.erase(request.value);
    if (ids.empty()) {
        m_watchIdsByDescriptor.erase(wd);
        ::inotify_rm_watch(m_inotify, wd);
    }
    sendOk(request.id);
}

// Reads until the non-blocking descriptor has nothing more, then returns. An event is passed on
// once for every id that watches its descriptor.
void BridgeSession::readWatchEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
            // Copied out of the byte buffer instead of being accessed in place.
            inotify_event event;
            std::memcpy(&event, buffer + pos, sizeof event);
            const char *nameStart = buffer + pos + sizeof(inotify_event);
            // The kernel pads the name with null characters, and len includes them, so the text
            // ends at the first null. Events about the watched file itself have no name.
            const std::string name = event.len ? std::string(nameStart, ::strnlen(nameStart, event.len))
                                               : std::string();
            pos += ssize_t(sizeof(inotify_event) + event.len);
            const auto it = m_watchIdsByDescriptor.find(event.wd);
            // Happens, for example, with the IN_IGNORED that the kernel sends after unwatch has
            // removed the last id.
            if (it == m_watchIdsByDescriptor.end())
                continue;
            if (event.mask & IN_IGNORED) {
                // The watched file is gone or unwatched: its descriptor may be reused.
                for (const std::uint32_t id : it->second)
                    m_watchDescriptorById.erase(id);
                m_watchIdsByDescriptor.erase(it);
                continue;
            }
            // A rename within a watched directory arrives as two events, so the client sees the
            // old name removed and the new one created.
            WatchEventKind kind;
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                kind = WatchEventKind::Created;
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
                kind = WatchEventKind::Removed;
            else if (event.mask & (IN_MODIFY | IN_ATTRIB))
                kind = WatchEventKind::Changed;
            else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                kind = WatchEventKind::SelfRemoved;
            else
                continue;
            for (const std::uint32_t id : it->second)
                send(Writer(MessageType::WatchEvent, id).u8(std::uint8_t(kind)).str(name).finish());
        }
    }
}

} // namespace CmdBridge
