// wsl-broker: the Linux end of the Windows wsl.exe relay. A Windows program under Wine cannot
// run a Linux program with pipes, so the relay connects here over loopback TCP and the broker
// runs the stand-in (wsl.exe or wsl-standin, from its own directory) for it, with the streams,
// exit code and termination carried by the protocol in relayprotocol.h.
// See docs/wsl-standin.md, "The Windows half".
#include <relayprotocol.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Protocol = WslRelay::Protocol;
using Clock = std::chrono::steady_clock;

namespace {

const char UsageText[] = R"(Usage: wsl-broker --port-file FILE [--parent-pid PID]
       wsl-broker [--port-file FILE] -- COMMAND [ARGUMENTS]

Serves the Windows wsl.exe relay: listens on 127.0.0.1 on a free port, writes the port and a
secret to FILE (mode 0600), and runs the stand-in's wsl.exe or wsl-standin for every relay that
connects with that secret. Ends on SIGTERM or SIGINT, and when the process PID ends.
With a COMMAND, runs it with TARNIX_WSL_BROKER=FILE (FILE: a new one in $TMPDIR by default),
serves while it runs and exits as it exited; SIGTERM and SIGINT are passed on to it.
)";

// Past the run of a program: the time the relay gets to read the last frames.
constexpr int closingTimeoutMs = 5000;
// The program's output is read only while less than this waits for the socket, so that a relay
// that reads slowly holds the program back instead of filling the broker's memory.
constexpr std::size_t outputBacklog = 256u << 10;
constexpr std::size_t inputBacklog = 256u << 10;

void logLine(const std::string &text)
{
    const std::string line = "wsl-broker: " + text + '\n';
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nobody left to tell.
    }
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string ownDirectory()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return ".";
    const std::string path(self, std::size_t(length));
    return path.substr(0, path.rfind('/'));
}

int pidfdOpen(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::optional<std::string> randomSecret()
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    unsigned char bytes[Protocol::secretTextSize / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fd);
    if (got != sizeof bytes)
        return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Every byte is looked at whatever the first difference, so the time says nothing about it.
bool sameSecret(const std::string &given, const std::string &secret)
{
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i)
        difference |= (i < given.size() ? (unsigned char)given[i] : 0) ^ (unsigned char)secret[i];
    return difference == 0;
}

// Through a temporary beside it and a rename: a relay never reads half a file.
bool writePortFile(const std::string &path, int port, const std::string &secret)
{
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text = "port " + std::to_string(port) + "\nsecret " + secret + '\n';
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = written ? errno : error;
        unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    return true;
}

// One connection: one program run for one relay.
class Session
{
public:
    Session(int socket, std::string secret, std::string peer)
        : m_socket(socket), m_secret(std::move(secret)), m_peer(std::move(peer))
    { }

    int run();

private:
    enum class Read { Frame, Closed, Bad, TimedOut };

    Read readFrameUntil(Clock::time_point deadline, Protocol::FrameHeader *header,
                        std::string *payload);
    bool sendNow(const std::string &frame); // blocking, before the program runs
    bool refuse(const std::string &message);
    bool startProgram(const Protocol::StartRequest &request);
    int relay();
    bool takeInput(); // false: the connection is gone or broke the protocol
    bool handleFrame(const Protocol::FrameHeader &header, const std::string &payload);
    void readOutput(int *fd, Protocol::MessageType type);
    void writeInput();
    void closeInput();
    bool flushOutput();
    void endProgram();
    void linger();

    int m_socket;
    std::string m_secret;
    std::string m_peer;
    std::string m_received;
    std::string m_outgoing;
    std::size_t m_outgoingSent = 0;
    std::string m_input;
    bool m_inputEnded = false;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    bool m_exited = false;
    int m_exitCode = 0;
    int m_signals = -1;
};

Session::Read Session::readFrameUntil(Clock::time_point deadline, Protocol::FrameHeader *header,
                                      std::string *payload)
{
    for (;;) {
        if (m_received.size() >= Protocol::headerSize) {
            if (!Protocol::parseHeader(reinterpret_cast<const unsigned char *>(m_received.data()),
                                       header))
                return Read::Bad;
            if (m_received.size() >= Protocol::headerSize + header->length) {
                payload->assign(m_received, Protocol::headerSize, header->length);
                m_received.erase(0, Protocol::headerSize + header->length);
                return Read::Frame;
            }
        }
        pollfd fd {m_socket, POLLIN, 0};
        const int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Read::TimedOut;
        char buffer[8192];
        const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return Read::Closed;
        m_received.append(buffer, std::size_t(n));
    }
}

bool Session::sendNow(const std::string &frame)
{
    std::size_t done = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(closingTimeoutMs);
    while (done < frame.size()) {
        const ssize_t n = send(m_socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fd {m_socket, POLLOUT, 0};
            if (poll(&fd, 1, remainingMs(deadline)) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool Session::refuse(const std::string &message)
{
    logLine("refused " + m_peer + ": " + message);
    sendNow(Protocol::Writer(Protocol::MessageType::Error).str(message).data());
    linger();
    return false;
}

int Session::run()
{
    const int on = 1;
    // The command bridge talks in small requests and answers through the relay.
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setNonBlocking(m_socket);

    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(Protocol::helloTimeoutMs);
    Protocol::FrameHeader header;
    std::string payload;
    switch (readFrameUntil(deadline, &header, &payload)) {
    case Read::Frame:
        break;
    case Read::TimedOut:
        refuse("no greeting within " + std::to_string(Protocol::helloTimeoutMs) + " ms");
        return 1;
    case Read::Closed:
        logLine("refused " + m_peer + ": it closed before its greeting");
        return 1;
    case Read::Bad:
        refuse("the first frame is no greeting");
        return 1;
    }
    Protocol::Reader hello(payload.data(), payload.size());
    const std::uint32_t magic = hello.u32();
    const std::uint32_t version = hello.u32();
    const std::string secret = hello.str();
    if (header.type != std::uint16_t(Protocol::MessageType::Hello) || !hello.ok()
        || magic != Protocol::magic) {
        refuse("the first frame is no greeting");
        return 1;
    }
    if (version != Protocol::version) {
        refuse("protocol version " + std::to_string(version) + " is not this broker's "
               + std::to_string(Protocol::version));
        return 1;
    }
    if (!sameSecret(secret, m_secret)) {
        refuse("wrong secret");
        return 1;
    }
    if (!sendNow(Protocol::Writer(Protocol::MessageType::Ready).data()))
        return 1;

    switch (readFrameUntil(deadline, &header, &payload)) {
    case Read::Frame:
        break;
    case Read::TimedOut:
        refuse("no program to start within " + std::to_string(Protocol::helloTimeoutMs) + " ms");
        return 1;
    case Read::Closed:
        return 1;
    case Read::Bad:
        refuse("a frame that is not in the protocol");
        return 1;
    }
    std::optional<Protocol::StartRequest> request;
    if (header.type == std::uint16_t(Protocol::MessageType::Start))
        request = Protocol::decodeStart(payload.data(), payload.size());
    if (!request) {
        refuse("the second frame is no valid start request");
        return 1;
    }
    for (const std::string &text : request->arguments) {
        if (text.find('\0') != std::string::npos) {
            refuse("an argument holds a NUL byte");
            return 1;
        }
    }
    for (const std::string &entry : request->environment) {
        if (entry.find('\0') != std::string::npos || entry.find('=') == std::string::npos) {
            refuse("an environment entry is no NAME=value");
            return 1;
        }
    }
    if (request->workingDirectory.find('\0') != std::string::npos) {
        refuse("the working directory holds a NUL byte");
        return 1;
    }
    if (!startProgram(*request))
        return 1;
    return relay();
}

bool Session::startProgram(const Protocol::StartRequest &request)
{
    const std::string program = ownDirectory()
        + (request.program == Protocol::Program::Admin ? "/wsl-standin" : "/wsl.exe");
    int input[2];
    int output[2];
    int error[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return refuse("cannot make pipes: " + errnoText(errno));
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return refuse("cannot make pipes: " + errnoText(errno));
    }
    if (pipe2(error, O_CLOEXEC) != 0) {
        for (const int fd : {input[0], input[1], output[0], output[1]})
            close(fd);
        return refuse("cannot make pipes: " + errnoText(errno));
    }
    std::vector<std::string> arguments {program};
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = request.environment;
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string directory
        = request.workingDirectory.empty() ? std::string("/") : request.workingDirectory;

    const pid_t pid = fork();
    if (pid < 0) {
        for (const int fd : {input[0], input[1], output[0], output[1], error[0], error[1]})
            close(fd);
        return refuse("cannot start " + program + ": " + errnoText(errno));
    }
    if (pid == 0) {
        // A group of its own, so that a dropped relay ends everything the program started.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0
            || dup2(error[1], STDERR_FILENO) < 0)
            _exit(255);
        // The caller's directory may be none of this machine's; the stand-in then starts at
        // the user's home, as for any directory off the simulated drives.
        if (chdir(directory.c_str()) != 0 && chdir("/") != 0)
            _exit(255);
        execve(program.c_str(), argv.data(), envp.data());
        const std::string message
            = "wsl-broker: cannot run " + program + ": " + errnoText(errno) + '\n';
        if (write(STDERR_FILENO, message.data(), message.size()) < 0) { }
        _exit(255);
    }
    setpgid(pid, pid); // also here: the child may not have run yet when a drop kills the group
    m_pid = pid;
    m_pidfd = pidfdOpen(pid);
    close(input[0]);
    close(output[1]);
    close(error[1]);
    m_stdin = input[1];
    m_stdout = output[0];
    m_stderr = error[0];
    for (const int fd : {m_stdin, m_stdout, m_stderr})
        setNonBlocking(fd);
    if (m_pidfd < 0) {
        endProgram();
        return refuse("cannot watch the program: " + errnoText(errno));
    }
    return true;
}

void Session::endProgram()
{
    if (m_pid > 0 && !m_exited) {
        kill(-m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_exited = true;
    }
}

void Session::closeInput()
{
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
    m_input.clear();
}

void Session::writeInput()
{
    while (m_stdin >= 0 && !m_input.empty()) {
        const ssize_t n = write(m_stdin, m_input.data(), m_input.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // The program closed its input: what the relay sends from now on has no reader.
            closeInput();
            return;
        }
        m_input.erase(0, std::size_t(n));
    }
    if (m_inputEnded && m_input.empty())
        closeInput();
}

bool Session::handleFrame(const Protocol::FrameHeader &header, const std::string &payload)
{
    switch (Protocol::MessageType(header.type)) {
    case Protocol::MessageType::Stdin:
        if (m_inputEnded)
            return false;
        if (m_stdin >= 0)
            m_input += payload;
        return true;
    case Protocol::MessageType::StdinEnd:
        if (!payload.empty())
            return false;
        m_inputEnded = true;
        writeInput();
        return true;
    case Protocol::MessageType::Interrupt:
        // The stand-in passes it on to the program it runs.
        if (!payload.empty())
            return false;
        if (m_pid > 0 && !m_exited)
            kill(m_pid, SIGINT);
        return true;
    default:
        return false;
    }
}

bool Session::takeInput()
{
    char buffer[Protocol::chunkSize];
    for (;;) {
        const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            return false;
        m_received.append(buffer, std::size_t(n));
        if (m_received.size() >= inputBacklog)
            break;
    }
    Protocol::FrameHeader header;
    while (m_received.size() >= Protocol::headerSize) {
        if (!Protocol::parseHeader(reinterpret_cast<const unsigned char *>(m_received.data()),
                                   &header)) {
            logLine(m_peer + " sent a frame that is not in the protocol");
            return false;
        }
        if (m_received.size() < Protocol::headerSize + header.length)
            break;
        const std::string payload = m_received.substr(Protocol::headerSize, header.length);
        m_received.erase(0, Protocol::headerSize + header.length);
        if (!handleFrame(header, payload)) {
            logLine(m_peer + " sent a frame out of place");
            return false;
        }
    }
    writeInput();
    return true;
}

void Session::readOutput(int *fd, Protocol::MessageType type)
{
    char buffer[Protocol::chunkSize];
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        // After the program's end, what is not in the pipe by now belongs to a child it left.
        if (errno == EAGAIN && m_exited) {
            close(*fd);
            *fd = -1;
        }
        return;
    }
    if (n <= 0) {
        close(*fd);
        *fd = -1;
        return;
    }
    m_outgoing += Protocol::Writer(type).bytes(buffer, std::size_t(n)).data();
}

bool Session::flushOutput()
{
    while (m_outgoingSent < m_outgoing.size()) {
        const ssize_t n = send(m_socket, m_outgoing.data() + m_outgoingSent,
                               m_outgoing.size() - m_outgoingSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            return false;
        m_outgoingSent += std::size_t(n);
    }
    if (m_outgoingSent == m_outgoing.size()) {
        m_outgoing.clear();
        m_outgoingSent = 0;
    }
    return true;
}

// Waits until the relay has read everything and closed, so that closing here first cannot
// reset the connection under frames it has not read yet.
void Session::linger()
{
    shutdown(m_socket, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(closingTimeoutMs);
    char buffer[8192];
    for (;;) {
        pollfd fd {m_socket, POLLIN, 0};
        const int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
    close(m_socket);
}

int Session::relay()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    m_signals = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    bool exitSent = false;
    for (;;) {
        if (m_exited && m_stdout < 0 && m_stderr < 0 && !exitSent) {
            m_outgoing += Protocol::Writer(Protocol::MessageType::Exit).i32(m_exitCode).data();
            exitSent = true;
        }
        if (exitSent && m_outgoing.empty()) {
            linger();
            return 0;
        }
        const std::size_t backlog = m_outgoing.size() - m_outgoingSent;
        std::vector<pollfd> fds;
        short socketEvents = POLLRDHUP;
        if (m_input.size() < inputBacklog)
            socketEvents |= POLLIN;
        if (backlog > 0)
            socketEvents |= POLLOUT;
        fds.push_back({m_socket, socketEvents, 0});
        fds.push_back({m_exited ? -1 : m_pidfd, POLLIN, 0});
        fds.push_back({m_signals, POLLIN, 0});
        fds.push_back({backlog < outputBacklog ? m_stdout : -1, POLLIN, 0});
        fds.push_back({backlog < outputBacklog ? m_stderr : -1, POLLIN, 0});
        fds.push_back({m_input.empty() ? -1 : m_stdin, POLLOUT, 0});
        // Once the program has ended, its pipes are read until they are empty, never waited on.
        const int timeout = m_exited ? 0 : -1;
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            logLine("poll failed: " + errnoText(errno));
            endProgram();
            return 1;
        }
        if (fds[2].revents & POLLIN) {
            endProgram();
            close(m_socket);
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                    : WIFSIGNALED(status)       ? 128 + WTERMSIG(status)
                                                : 255;
            }
        }
        if (fds[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
            if (!takeInput() || (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                // The relay is gone (or broke the protocol): its program goes with it.
                endProgram();
                close(m_socket);
                return 1;
            }
        }
        if (fds[5].revents)
            writeInput();
        if (m_stdout >= 0 && (fds[3].revents || (m_exited && backlog < outputBacklog)))
            readOutput(&m_stdout, Protocol::MessageType::Stdout);
        if (m_stderr >= 0 && (fds[4].revents || (m_exited && backlog < outputBacklog)))
            readOutput(&m_stderr, Protocol::MessageType::Stderr);
        if (!flushOutput()) {
            endProgram();
            close(m_socket);
            return 1;
        }
        if (m_exited && !exitSent && (m_stdout >= 0 || m_stderr >= 0)
            && m_outgoing.size() - m_outgoingSent >= outputBacklog) {
            // Draining a finished program waits for the socket, not in a busy loop.
            pollfd fd {m_socket, POLLOUT | POLLRDHUP, 0};
            poll(&fd, 1, closingTimeoutMs);
        }
    }
}

std::string peerName(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ':' + std::to_string(ntohs(address.sin_port));
}

// A fresh private directory for the port file of a broker that runs a command.
std::string temporaryPortFile()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/wsl-broker-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern + "/port";
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "wsl-broker: %s\n%s", message.c_str(), UsageText);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string portFile;
    long parentPid = 0;
    std::vector<char *> command;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (argument == "--") {
            if (i + 1 >= argc)
                return usageError("no command after --");
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 >= argc)
            return usageError(argument + " needs a value");
        const std::string value = argv[++i];
        if (argument == "--port-file") {
            portFile = value;
        } else if (argument == "--parent-pid") {
            char *end = nullptr;
            parentPid = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || parentPid <= 0 || parentPid > INT_MAX)
                return usageError("--parent-pid takes a process id above 0");
        } else {
            return usageError("unknown option " + argument);
        }
    }
    if (!command.empty() && parentPid > 0)
        return usageError("--parent-pid and a command exclude each other");
    std::string ownDirectory;
    if (portFile.empty() && !command.empty()) {
        portFile = temporaryPortFile();
        if (portFile.empty()) {
            logLine("cannot make a directory for the port file: " + errnoText(errno));
            return 1;
        }
        ownDirectory = portFile.substr(0, portFile.rfind('/'));
    }
    if (portFile.empty())
        return usageError("--port-file is missing");

    signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    int parent = -1;
    if (parentPid > 0) {
        parent = pidfdOpen(pid_t(parentPid));
        if (parent < 0) {
            logLine("cannot watch the process " + std::to_string(parentPid) + ": "
                    + errnoText(errno));
            return 1;
        }
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (signals < 0 || listener < 0
        || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 128) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        logLine("cannot listen on 127.0.0.1: " + errnoText(errno));
        return 1;
    }
    const std::optional<std::string> secret = randomSecret();
    if (!secret) {
        logLine("cannot read random bytes from /dev/urandom");
        return 1;
    }
    if (!writePortFile(portFile, ntohs(address.sin_port), *secret)) {
        logLine("cannot write " + portFile + ": " + errnoText(errno));
        return 1;
    }

    pid_t commandPid = -1;
    int commandStatus = 0;
    if (!command.empty()) {
        command.push_back(nullptr);
        setenv("TARNIX_WSL_BROKER", portFile.c_str(), 1);
        commandPid = fork();
        if (commandPid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvp(command[0], command.data());
            logLine(std::string("cannot run ") + command[0] + ": " + errnoText(errno));
            _exit(127);
        }
        if (commandPid < 0) {
            logLine(std::string("cannot run ") + command[0] + ": " + errnoText(errno));
            unlink(portFile.c_str());
            return 1;
        }
        // Watched like a parent: the broker ends when it does.
        parent = pidfdOpen(commandPid);
    }

    std::set<pid_t> sessions;
    bool stopping = false;
    while (!stopping) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}, {parent, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            logLine("poll failed: " + errnoText(errno));
            break;
        }
        if (fds[2].revents)
            stopping = true;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo != SIGTERM && info.ssi_signo != SIGINT)
                    continue;
                // A command decides for itself; the broker ends when it has.
                if (commandPid > 0)
                    kill(commandPid, int(info.ssi_signo));
                else
                    stopping = true;
            }
            int status = 0;
            pid_t done = 0;
            while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
                if (done == commandPid) {
                    commandStatus = status;
                    commandPid = -1;
                    stopping = true;
                }
                sessions.erase(done);
            }
        }
        if (!stopping && (fds[0].revents & POLLIN)) {
            sockaddr_in peer {};
            socklen_t peerLength = sizeof peer;
            const int connection = accept4(listener, reinterpret_cast<sockaddr *>(&peer),
                                           &peerLength, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            const pid_t child = fork();
            if (child == 0) {
                close(listener);
                close(signals);
                if (parent >= 0)
                    close(parent);
                // A session never outlives its broker; SIGTERM ends its program first.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() == 1)
                    _exit(1);
                Session session(connection, *secret, peerName(peer));
                _exit(session.run());
            }
            close(connection);
            if (child > 0)
                sessions.insert(child);
            else
                logLine("cannot serve a connection: " + errnoText(errno));
        }
    }

    unlink(portFile.c_str());
    if (!ownDirectory.empty())
        rmdir(ownDirectory.c_str());
    close(listener);
    for (const pid_t session : sessions) {
        if (session > 0)
            kill(session, SIGTERM);
    }
    // Each session ends its program and then itself; those that do not in time are killed.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (!sessions.empty() && remainingMs(deadline) > 0) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            if (done == commandPid) {
                commandStatus = status;
                commandPid = -1;
            }
            sessions.erase(done);
            continue;
        }
        if (done < 0 && errno == ECHILD)
            break;
        usleep(10000);
    }
    for (const pid_t session : sessions) {
        if (session > 0)
            kill(session, SIGKILL);
    }
    if (!command.empty()) {
        if (commandPid > 0) {
            // Its pidfd said it ended; the status is still to be collected.
            while (waitpid(commandPid, &commandStatus, 0) < 0 && errno == EINTR) { }
        }
        return WIFEXITED(commandStatus) ? WEXITSTATUS(commandStatus)
            : WIFSIGNALED(commandStatus) ? 128 + WTERMSIG(commandStatus)
                                         : 1;
    }
    return 0;
}
