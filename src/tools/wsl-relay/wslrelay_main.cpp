// The simulated Windows' wsl.exe for the Windows build under Wine. A Windows program there
// cannot run the Linux stand-in with pipes, so this relay hands its command line, directory,
// environment, streams, exit code and its own end to the Linux broker (wsl-broker) over
// loopback TCP. Named wsl-standin.exe it relays to the admin command instead.
// See docs/wsl-standin.md, "The Windows half".
#include "relayprotocol.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace Protocol = WslRelay::Protocol;

namespace {

// What the stand-in answers for wsl.exe's own failures (Windows' -1).
constexpr int OwnFailure = 255;
constexpr DWORD connectTimeoutMs = 5000;
constexpr DWORD greetingTimeoutMs = 10000;

using UnixFileName = char *(__cdecl *)(LPCWSTR);
using DosFileName = WCHAR *(__cdecl *)(LPCSTR);

const char *g_name = "wsl.exe";
SOCKET g_socket = INVALID_SOCKET;
CRITICAL_SECTION g_sendLock;

void writeError(const std::string &text)
{
    const std::string line = std::string(g_name) + " (relay of the simulated Windows): " + text
        + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
}

[[noreturn]] void failWith(const std::string &text)
{
    writeError(text);
    ExitProcess(OwnFailure);
}

std::string toUtf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

std::string lastErrorText(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                        nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return (text.empty() ? std::string("error") : toUtf8(text)) + " (" + std::to_string(error)
        + ")";
}

HMODULE kernel32()
{
    return GetModuleHandleW(L"kernel32.dll");
}

// Wine's exact Linux path for a Windows one; empty outside Wine or for a path it cannot map.
std::string unixPath(const std::wstring &windowsPath)
{
    const auto convert = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void *>(GetProcAddress(kernel32(), "wine_get_unix_file_name")));
    if (!convert)
        return {};
    char *path = convert(windowsPath.c_str());
    if (!path)
        return {};
    std::string result = path;
    HeapFree(GetProcessHeap(), 0, path);
    return result;
}

std::wstring dosPath(const std::string &linuxPath)
{
    const auto convert = reinterpret_cast<DosFileName>(
        reinterpret_cast<void *>(GetProcAddress(kernel32(), "wine_get_dos_file_name")));
    if (!convert)
        return {};
    WCHAR *path = convert(linuxPath.c_str());
    if (!path)
        return {};
    std::wstring result = path;
    HeapFree(GetProcessHeap(), 0, path);
    return result;
}

// "C:\x", "c:/x" or "\\server\share": a path that only Windows can resolve.
bool isWindowsPath(const std::wstring &text)
{
    if (text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':'
        && (text[2] == L'\\' || text[2] == L'/'))
        return true;
    return text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
}

std::string linuxPathFor(const std::wstring &text, const char *what)
{
    if (!isWindowsPath(text))
        return toUtf8(text);
    const std::string path = unixPath(text);
    if (path.empty())
        failWith(std::string("cannot map ") + what + " \"" + toUtf8(text)
                 + "\" to a Linux path (is this Wine?)");
    return path;
}

std::wstring variable(const wchar_t *name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

struct Broker
{
    int port = 0;
    std::string secret;
};

Broker readBrokerFile()
{
    const std::wstring given = variable(L"TARNIX_WSL_BROKER");
    if (given.empty())
        failWith("TARNIX_WSL_BROKER is not set: it names the file that wsl-broker wrote (its "
                 "port and secret), so no broker can be reached");
    std::wstring path = given;
    if (given[0] == L'/') {
        path = dosPath(toUtf8(given));
        if (path.empty())
            failWith("cannot map TARNIX_WSL_BROKER \"" + toUtf8(given)
                     + "\" to a Windows path (is this Wine?)");
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE
                                        | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        failWith("cannot read the broker's file " + toUtf8(given) + ": "
                 + lastErrorText(GetLastError()));
    std::string text;
    char buffer[512];
    DWORD got = 0;
    while (text.size() < 4096 && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    Broker broker;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("port ", 0) == 0)
            broker.port = std::atoi(line.c_str() + 5);
        else if (line.rfind("secret ", 0) == 0)
            broker.secret = line.substr(7);
        start = end + 1;
    }
    if (broker.port <= 0 || broker.port > 65535 || broker.secret.empty())
        failWith("the broker's file " + toUtf8(given) + " holds no port and secret");
    return broker;
}

SOCKET connectTo(int port)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        failWith("cannot start Windows sockets");
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        failWith("cannot make a socket: " + lastErrorText(DWORD(WSAGetLastError())));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const std::string where = "the broker at 127.0.0.1:" + std::to_string(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            failWith("cannot connect to " + where + ": "
                     + lastErrorText(DWORD(WSAGetLastError())));
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout {LONG(connectTimeoutMs / 1000), 0};
        const int ready = select(0, nullptr, &writable, &failed, &timeout);
        if (ready == 0)
            failWith("no answer from " + where + " within "
                     + std::to_string(connectTimeoutMs) + " ms");
        int error = 0;
        int length = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
        if (ready < 0 || FD_ISSET(s, &failed) || error != 0)
            failWith("cannot connect to " + where + " (is wsl-broker running?): "
                     + lastErrorText(DWORD(error ? error : WSAGetLastError())));
    }
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

bool sendFrame(const std::string &frame)
{
    if (frame.empty())
        return false;
    EnterCriticalSection(&g_sendLock);
    std::size_t done = 0;
    bool ok = true;
    while (done < frame.size()) {
        const int n = send(g_socket, frame.data() + done, int(frame.size() - done), 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    LeaveCriticalSection(&g_sendLock);
    return ok;
}

bool receiveAll(char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const int n = recv(g_socket, data + done, int(size - done), 0);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool receiveFrame(Protocol::FrameHeader *header, std::string *payload)
{
    unsigned char bytes[Protocol::headerSize];
    if (!receiveAll(reinterpret_cast<char *>(bytes), sizeof bytes))
        return false;
    if (!Protocol::parseHeader(bytes, header))
        failWith("the broker sent a frame that is not in the protocol");
    payload->resize(header->length);
    return header->length == 0 || receiveAll(payload->data(), header->length);
}

bool writeAll(HANDLE handle, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, DWORD(size), &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

DWORD WINAPI relayInput(LPVOID)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    static char buffer[Protocol::chunkSize];
    if (input && input != INVALID_HANDLE_VALUE) {
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0)
                break;
            if (!sendFrame(Protocol::Writer(Protocol::MessageType::Stdin).bytes(buffer, got).data()))
                return 0;
        }
    }
    sendFrame(Protocol::Writer(Protocol::MessageType::StdinEnd).data());
    return 0;
}

// Ctrl-C and Ctrl-Break reach the program as SIGINT, as a Linux terminal would send it; the
// relay itself goes on until the program ends.
BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    sendFrame(Protocol::Writer(Protocol::MessageType::Interrupt).data());
    return TRUE;
}

std::vector<std::wstring> ownArguments()
{
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        failWith("cannot split the command line: " + lastErrorText(GetLastError()));
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return arguments;
}

bool isAdminRelay()
{
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, DWORD(sizeof self / sizeof self[0]));
    std::wstring name(self, length);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    for (wchar_t &c : name)
        c = wchar_t(std::towlower(c));
    return name == L"wsl-standin.exe";
}

// The admin command takes Linux paths; the values of its path options may come as Windows ones.
std::vector<std::string> adminArguments(const std::vector<std::wstring> &arguments)
{
    std::vector<std::string> out;
    bool pathNext = false;
    for (const std::wstring &argument : arguments) {
        out.push_back(pathNext ? linuxPathFor(argument, "the path") : toUtf8(argument));
        pathNext = argument == L"--root" || argument == L"--wine-prefix" || argument == L"--relay"
            || argument == L"--wsl-conf-file" || argument == L"install-wsl-exe";
    }
    return out;
}

std::vector<std::string> environmentEntries()
{
    std::vector<std::string> entries;
    LPWCH block = GetEnvironmentStringsW();
    if (!block)
        return entries;
    for (const wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        // "=C:=C:\dir": the per-drive directories of cmd.exe, no variables.
        if (text.empty() || text[0] == L'=')
            continue;
        const std::size_t equals = text.find(L'=');
        if (equals == std::wstring::npos)
            continue;
        std::wstring name = text.substr(0, equals);
        for (wchar_t &c : name)
            c = wchar_t(std::towupper(c));
        // The stand-in finds the simulated Windows through it, as a Linux path.
        if (name == L"TARNIX_SIMULATED_WINDOWS") {
            entries.push_back(toUtf8(text.substr(0, equals + 1))
                              + linuxPathFor(text.substr(equals + 1), "TARNIX_SIMULATED_WINDOWS"));
            continue;
        }
        entries.push_back(toUtf8(text));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

std::string workingDirectory()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, directory.data());
    directory.resize(length < size ? length : 0);
    return directory.empty() ? std::string() : unixPath(directory);
}

} // namespace

int main()
{
    const bool admin = isAdminRelay();
    g_name = admin ? "wsl-standin.exe" : "wsl.exe";
    InitializeCriticalSection(&g_sendLock);

    Protocol::StartRequest request;
    request.program = admin ? Protocol::Program::Admin : Protocol::Program::WslExe;
    const std::vector<std::wstring> arguments = ownArguments();
    if (admin) {
        request.arguments = adminArguments(arguments);
    } else {
        for (const std::wstring &argument : arguments)
            request.arguments.push_back(toUtf8(argument));
    }
    request.workingDirectory = workingDirectory();
    request.environment = environmentEntries();
    const std::string start = Protocol::encodeStart(request);
    if (start.empty())
        failWith("the command line and environment are too large to relay");

    const Broker broker = readBrokerFile();
    g_socket = connectTo(broker.port);
    const DWORD greetingTimeout = greetingTimeoutMs;
    setsockopt(g_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&greetingTimeout),
               sizeof greetingTimeout);
    if (!sendFrame(Protocol::Writer(Protocol::MessageType::Hello)
                       .u32(Protocol::magic)
                       .u32(Protocol::version)
                       .str(broker.secret)
                       .data()))
        failWith("the broker closed the connection before the greeting");
    Protocol::FrameHeader header;
    std::string payload;
    if (!receiveFrame(&header, &payload))
        failWith("no answer from the broker to the greeting");
    if (header.type == std::uint16_t(Protocol::MessageType::Error))
        failWith("the broker refused: " + Protocol::Reader(payload.data(), payload.size()).str());
    if (header.type != std::uint16_t(Protocol::MessageType::Ready))
        failWith("the broker answered the greeting out of protocol");
    const DWORD noTimeout = 0;
    setsockopt(g_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&noTimeout),
               sizeof noTimeout);
    if (!sendFrame(start))
        failWith("the broker closed the connection before the program started");

    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    const HANDLE thread = CreateThread(nullptr, 0, relayInput, nullptr, 0, nullptr);
    if (!thread)
        failWith("cannot start the input thread: " + lastErrorText(GetLastError()));
    CloseHandle(thread);

    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    bool outputOpen = output && output != INVALID_HANDLE_VALUE;
    bool errorOpen = error && error != INVALID_HANDLE_VALUE;
    for (;;) {
        if (!receiveFrame(&header, &payload))
            failWith("the broker ended the connection before the program ended");
        switch (Protocol::MessageType(header.type)) {
        case Protocol::MessageType::Stdout:
            // A reader that is gone takes the program's output with it, as a closed pipe would.
            if (outputOpen && !writeAll(output, payload.data(), payload.size())) {
                closesocket(g_socket);
                ExitProcess(OwnFailure);
            }
            break;
        case Protocol::MessageType::Stderr:
            if (errorOpen && !writeAll(error, payload.data(), payload.size()))
                errorOpen = false;
            break;
        case Protocol::MessageType::Exit: {
            Protocol::Reader reader(payload.data(), payload.size());
            const int code = reader.i32();
            if (!reader.ok())
                failWith("the broker sent a broken exit code");
            shutdown(g_socket, SD_BOTH);
            closesocket(g_socket);
            ExitProcess(UINT(code));
        }
        case Protocol::MessageType::Error:
            failWith(Protocol::Reader(payload.data(), payload.size()).str());
        default:
            failWith("the broker sent a frame out of place");
        }
    }
}
