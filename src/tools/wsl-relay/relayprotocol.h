// The wire protocol between the Windows wsl.exe relay and the Linux broker that runs the
// stand-in for it. Plain C++17, no Qt, no platform headers: both ends include it.
//
// Framing: every message is one frame, an 8-byte header followed by its payload.
//
//   offset 0  u32  payload length in bytes (at most maxPayloadSize)
//   offset 4  u16  message type (MessageType)
//   offset 6  u16  reserved, 0
//
// Integers are little-endian. A string is a u32 byte count and that many UTF-8 bytes (no
// terminator); bytes are the rest of the payload. One connection runs one program:
//
//   relay  -> Hello (must arrive first, within helloTimeoutMs of the connect)
//   broker -> Error (wrong secret or version; the broker then closes) or Ready
//   relay  -> Start, then Stdin* and StdinEnd as its input delivers them, Interrupt at any time
//   broker -> Stdout* and Stderr* as the program writes, then Exit
//
// A frame that cannot be trusted (too long, unknown type, payload that does not decode)
// ends the connection. A connection that ends before Exit ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WslRelay::Protocol {

inline constexpr std::uint32_t magic = 0x52585457; // "WTXR" on the wire
inline constexpr std::uint32_t version = 1;
inline constexpr std::size_t headerSize = 8;
inline constexpr std::uint32_t maxPayloadSize = 1u << 20;
// Stream data travels in frames of at most this many bytes.
inline constexpr std::size_t chunkSize = 64u << 10;
// How long the broker waits for Hello and for Start after the connect.
inline constexpr int helloTimeoutMs = 5000;
inline constexpr std::size_t secretTextSize = 64; // 32 random bytes in lower-case hex

// Append-only: a value, once used, keeps its meaning.
enum class MessageType : std::uint16_t {
    Hello = 1, // u32 magic, u32 version, str secret
    Start = 2, // u8 Program, u32 n, n x str argument, str working directory (Linux),
               // u32 m, m x str "NAME=value"
    Stdin = 3, // bytes
    StdinEnd = 4, // empty: the relay's input is at its end
    Interrupt = 5, // empty: Ctrl-C or Ctrl-Break at the relay; the program gets SIGINT
    Ready = 20, // empty: the secret was right
    Error = 21, // str message: the broker's own failure; it closes after it
    Stdout = 22, // bytes
    Stderr = 23, // bytes
    Exit = 24, // i32 exit code (128 + signal for a program ended by a signal)
};

// The only programs a relay can have run: both live beside the broker.
enum class Program : std::uint8_t {
    WslExe = 1, // the stand-in wsl.exe
    Admin = 2, // wsl-standin
};

inline bool isKnownType(std::uint16_t type)
{
    return (type >= std::uint16_t(MessageType::Hello) && type <= std::uint16_t(MessageType::Interrupt))
        || (type >= std::uint16_t(MessageType::Ready) && type <= std::uint16_t(MessageType::Exit));
}

inline void putU32(std::string &out, std::uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
    out.append(b, 4);
}

inline std::uint32_t readU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

struct FrameHeader
{
    std::uint32_t length = 0;
    std::uint16_t type = 0;
};

// Decodes a header; false when its length is over the maximum or its type unknown.
inline bool parseHeader(const unsigned char *p, FrameHeader *header)
{
    header->length = readU32(p);
    header->type = std::uint16_t(p[4] | p[5] << 8);
    return header->length <= maxPayloadSize && isKnownType(header->type);
}

// Builds one frame; data() fills in the length.
class Writer
{
public:
    explicit Writer(MessageType type)
    {
        m_data.assign(headerSize, '\0');
        m_data[4] = char(std::uint16_t(type) & 0xff);
        m_data[5] = char(std::uint16_t(type) >> 8);
    }
    Writer &u8(std::uint8_t v)
    {
        m_data.push_back(char(v));
        return *this;
    }
    Writer &u32(std::uint32_t v)
    {
        putU32(m_data, v);
        return *this;
    }
    Writer &i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Writer &str(std::string_view s)
    {
        u32(std::uint32_t(s.size()));
        m_data.append(s.data(), s.size());
        return *this;
    }
    Writer &bytes(const char *data, std::size_t size)
    {
        m_data.append(data, size);
        return *this;
    }
    // Empty when the payload grew over the maximum.
    const std::string &data()
    {
        const std::size_t payload = m_data.size() - headerSize;
        if (payload > maxPayloadSize) {
            m_data.clear();
            return m_data;
        }
        const std::uint32_t n = std::uint32_t(payload);
        for (int i = 0; i < 4; ++i)
            m_data[std::size_t(i)] = char((n >> (8 * i)) & 0xff);
        return m_data;
    }

private:
    std::string m_data;
};

// Reads a payload front to back; any read past the end makes ok() false for good.
class Reader
{
public:
    Reader(const char *data, std::size_t size) : m_data(data), m_size(size) { }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_position == m_size; }

    std::uint8_t u8()
    {
        if (!need(1))
            return 0;
        return std::uint8_t(m_data[m_position++]);
    }
    std::uint32_t u32()
    {
        if (!need(4))
            return 0;
        const std::uint32_t v
            = readU32(reinterpret_cast<const unsigned char *>(m_data + m_position));
        m_position += 4;
        return v;
    }
    std::int32_t i32() { return std::int32_t(u32()); }
    std::string str()
    {
        const std::uint32_t n = u32();
        if (!need(n))
            return {};
        std::string s(m_data + m_position, n);
        m_position += n;
        return s;
    }

private:
    bool need(std::size_t n)
    {
        if (!m_ok || m_size - m_position < n)
            m_ok = false;
        return m_ok;
    }

    const char *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_ok = true;
};

struct StartRequest
{
    Program program = Program::WslExe;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::vector<std::string> environment;
};

inline std::string encodeStart(const StartRequest &request)
{
    Writer w(MessageType::Start);
    w.u8(std::uint8_t(request.program)).u32(std::uint32_t(request.arguments.size()));
    for (const std::string &argument : request.arguments)
        w.str(argument);
    w.str(request.workingDirectory).u32(std::uint32_t(request.environment.size()));
    for (const std::string &entry : request.environment)
        w.str(entry);
    return w.data();
}

inline std::optional<StartRequest> decodeStart(const char *data, std::size_t size)
{
    Reader r(data, size);
    StartRequest request;
    const std::uint8_t program = r.u8();
    if (program != std::uint8_t(Program::WslExe) && program != std::uint8_t(Program::Admin))
        return std::nullopt;
    request.program = Program(program);
    // Counts are checked against what is left, so a forged count cannot make us reserve much.
    const std::uint32_t n = r.u32();
    if (n > size / 4)
        return std::nullopt;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i)
        request.arguments.push_back(r.str());
    request.workingDirectory = r.str();
    const std::uint32_t m = r.u32();
    if (m > size / 4)
        return std::nullopt;
    for (std::uint32_t i = 0; i < m && r.ok(); ++i)
        request.environment.push_back(r.str());
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return request;
}

} // namespace WslRelay::Protocol
