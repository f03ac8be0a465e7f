// The command bridge's wire protocol, shared by the bridge program and the host's client.
// Plain C++17, no Qt: the bridge runs inside a distribution without either.
//
// Framing: every message is one frame, a 12-byte header followed by its payload.
//
//   offset 0  u32  payload length in bytes (at most maxPayloadSize)
//   offset 4  u32  request id: chosen by the client, echoed by every answer to that request;
//                  0 is the session itself (the handshake and the fatal error report)
//   offset 8  u16  message type (MessageType)
//   offset 10 u16  reserved, 0
//
// All integers are little-endian. A string is a u32 byte count and that many UTF-8 bytes
// (no terminator); a path is a string that holds no NUL byte. Bytes are a u32 count and the
// bytes. Large contents never travel in one frame: they are split into chunks of at most
// chunkSize bytes.
//
// The first exchange is the handshake: the client sends Hello, the bridge answers HelloReply
// with its own version, or a fatal Error and ends when the versions differ. Then the client
// sends requests, each with a fresh id, without waiting for earlier answers; the bridge
// answers each with one reply frame, or for streams (ReadFile, ReadAt, IterateDirectory) with a row
// of frames that ends with an end frame. Watch events are pushed under the id of the Watch
// request. A frame the bridge cannot trust (a length over the maximum, a payload that does
// not decode, a NUL in a path, an unknown type) ends the session: the bridge sends an Error
// under id 0 and exits. The session also ends when the bridge's input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CmdBridge::Protocol {

inline constexpr std::uint32_t magic = 0x42435854; // "TXCB" on the wire
inline constexpr std::uint32_t version = 1;
inline constexpr std::size_t headerSize = 12;
inline constexpr std::uint32_t maxPayloadSize = 4u << 20;
inline constexpr std::uint32_t chunkSize = 1u << 20;
inline constexpr std::uint32_t sessionId = 0;

// Append-only: a value, once used, keeps its meaning. "->" names the answer.
enum class MessageType : std::uint16_t {
    // Session and generic answers.
    Hello = 1, // u32 magic, u32 version -> HelloReply or fatal Error
    HelloReply = 2, // u32 magic, u32 version, i64 bridge pid, str machine ("x86_64", "aarch64")
    Error = 3, // i32 errno (0 when none applies), str message
    Ok = 4, // empty
    BoolReply = 5, // u8 0 or 1
    IntReply = 6, // i64
    StringReply = 7, // str
    StatReply = 8, // Stat (see below)
    DataChunk = 9, // bytes: the next piece of a ReadFile answer
    DataEnd = 10, // i64 bytes sent in all: ReadFile is done
    DirEntries = 11, // u32 count, count x (str name, u8 is a symbolic link, Stat links followed)
    DirEnd = 12, // empty: IterateDirectory is done
    WatchEvent = 13, // u8 WatchEventKind, str name in the watched directory ("" for itself)
    EnvironmentReply = 14, // u32 count, count x str "NAME=value"
    DataSize = 15, // i64 bytes a ReadFile is about to send, before its first DataChunk (a hint)

    // Requests, client to bridge.
    Ping = 100, // empty -> Ok
    GetEnvironment = 101, // empty -> EnvironmentReply
    IsExecutableFile = 102, // path -> BoolReply
    IsReadableFile = 103, // path -> BoolReply
    IsWritableFile = 104, // path -> BoolReply
    IsReadableDirectory = 105, // path -> BoolReply
    IsWritableDirectory = 106, // path -> BoolReply
    IsFile = 107, // path -> BoolReply
    IsDirectory = 108, // path -> BoolReply
    IsSymLink = 109, // path -> BoolReply
    Exists = 110, // path -> BoolReply
    Stat = 111, // path, u8 follow symbolic links -> StatReply (exists 0 when missing)
    EnsureExistingFile = 112, // path -> Ok: created empty when missing, left alone otherwise
    CreateDirectory = 113, // path -> Ok: with missing parents, fine when it is a directory
    RemoveFile = 114, // path -> Ok: a file or symbolic link, never a directory
    RemoveRecursively = 115, // path -> Ok: the tree, links not followed; missing or "/": Error
    CopyFile = 116, // path source, path target -> Ok: contents and permission bits
    CreateSymLink = 117, // path target, path link -> Ok
    RenameFile = 118, // path source, path target -> Ok
    SymLinkTarget = 119, // path -> StringReply: the link's text ("" for no link)
    SetPermissions = 120, // path, u32 mode bits (07777) -> Ok
    OwnerName = 121, // path -> StringReply: user name of the owner (or its id as text)
    GroupName = 122, // path -> StringReply: group name (or its id as text)
    BytesAvailable = 123, // path -> IntReply: bytes free for this user on its file system
    IsSameFile = 124, // path, path -> BoolReply: same device and inode
    IterateDirectory = 125, // path -> DirEntries*, DirEnd
    ReadFile = 126, // path, i64 offset, i64 limit (-1: to the end) -> DataChunk*, DataEnd
    WriteFile = 127, // path, u8 WriteMode -> nothing yet; WriteChunk*, WriteEnd follow
    WriteChunk = 128, // bytes, under the WriteFile's id -> nothing
    WriteEnd = 129, // empty, under the WriteFile's id -> IntReply bytes written, or Error
    CreateTempFile = 130, // path template ending in "XXXXXX" -> StringReply: the new file
    CreateTempDir = 131, // path template ending in "XXXXXX" -> StringReply: the new directory
    Watch = 132, // path -> Ok, then WatchEvent* under this id until Unwatch
    Unwatch = 133, // u32 id of the Watch request -> Ok
    SignalProcess = 134, // i64 pid (> 0), i32 signal number -> Ok: the group it leads or led, else it
    OpenFile = 135, // path -> IntReply: a handle (> 0) of the file opened for reading
    ReadAt = 136, // i64 handle, i64 offset, i64 limit (-1: to the end) -> DataChunk*, DataEnd
    CloseFile = 137, // i64 handle -> Ok
    WriteAbort = 138, // empty, under the WriteFile's id -> Ok: nothing of it reaches the target
};

// Truncate and Append write the target in place. Replace writes a file of its own beside the
// target (same directory, the target's mode and, where allowed, owner) and renames it over the
// target at WriteEnd; until then, and for good when the write fails, is aborted or the session
// ends, the target stays as it was. Where no file can be made beside it (a directory the user
// may not write) the target is written in place, and an error says that it may be incomplete.
enum class WriteMode : std::uint8_t { Truncate = 0, Append = 1, Replace = 2 };

enum class WatchEventKind : std::uint8_t { Created = 1, Changed = 2, Removed = 3, SelfRemoved = 4 };

// What Stat answers; mode holds the file type bits and the permission bits as st_mode does,
// access what the bridge's user may do (accessRead | accessWrite | accessExecute).
inline constexpr std::uint8_t accessRead = 1;
inline constexpr std::uint8_t accessWrite = 2;
inline constexpr std::uint8_t accessExecute = 4;

struct StatInfo
{
    bool exists = false;
    std::uint8_t access = 0;
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0; // since the epoch
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
};

struct FrameHeader
{
    std::uint32_t length = 0;
    std::uint32_t id = 0;
    std::uint16_t type = 0;
    std::uint16_t reserved = 0;
};

// Whether the type is one this version knows.
inline bool isKnownType(std::uint16_t type)
{
    return (type >= std::uint16_t(MessageType::Hello) && type <= std::uint16_t(MessageType::DataSize))
        || (type >= std::uint16_t(MessageType::Ping) && type <= std::uint16_t(MessageType::WriteAbort));
}

inline void putU16(std::string &out, std::uint16_t v)
{
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    out.append(b, 2);
}

inline void putU32(std::string &out, std::uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    out.append(b, 4);
}

inline void putU64(std::string &out, std::uint64_t v)
{
    putU32(out, std::uint32_t(v & 0xffffffffu));
    putU32(out, std::uint32_t(v >> 32));
}

inline std::uint32_t readU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

inline std::uint16_t readU16(const unsigned char *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// Builds one frame: header first, then the payload; finish() fills in the length.
class Writer
{
public:
    Writer(MessageType type, std::uint32_t id) { begin(type, id); }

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
    Writer &u64(std::uint64_t v)
    {
        putU64(m_data, v);
        return *this;
    }
    Writer &i64(std::int64_t v) { return u64(std::uint64_t(v)); }
    Writer &str(std::string_view s)
    {
        u32(std::uint32_t(s.size()));
        m_data.append(s.data(), s.size());
        return *this;
    }
    Writer &bytes(const char *data, std::size_t size)
    {
        u32(std::uint32_t(size));
        m_data.append(data, size);
        return *this;
    }
    Writer &stat(const StatInfo &s)
    {
        return u8(s.exists ? 1 : 0)
            .u8(s.access)
            .u32(s.mode)
            .u32(s.uid)
            .u32(s.gid)
            .u64(s.size)
            .i64(s.mtimeNs)
            .u64(s.device)
            .u64(s.inode)
            .u64(s.linkCount);
    }

    std::size_t payloadSize() const { return m_data.size() - headerSize; }

    // The frame's bytes; the writer is empty afterwards.
    std::string finish()
    {
        const std::uint32_t length = std::uint32_t(payloadSize());
        for (int i = 0; i < 4; ++i)
            m_data[std::size_t(i)] = char((length >> (8 * i)) & 0xff);
        return std::move(m_data);
    }

private:
    void begin(MessageType type, std::uint32_t id)
    {
        m_data.reserve(64);
        putU32(m_data, 0);
        putU32(m_data, id);
        putU16(m_data, std::uint16_t(type));
        putU16(m_data, 0);
    }

    std::string m_data;
};

// Decodes a payload. Every read checks the bounds; after the first failed read, ok() is false
// and every later read yields zero or empty, so a decoder can read all fields and test once.
class Reader
{
public:
    Reader(const char *data, std::size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    // Decoded without error and nothing left over.
    bool done() const { return m_ok && m_pos == m_size; }

    std::uint8_t u8()
    {
        if (!need(1))
            return 0;
        return std::uint8_t(m_data[m_pos++]);
    }
    std::uint32_t u32()
    {
        if (!need(4))
            return 0;
        const std::uint32_t v = readU32(reinterpret_cast<const unsigned char *>(m_data + m_pos));
        m_pos += 4;
        return v;
    }
    std::int32_t i32() { return std::int32_t(u32()); }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        const std::uint64_t high = u32();
        return low | high << 32;
    }
    std::int64_t i64() { return std::int64_t(u64()); }
    std::string_view str()
    {
        const std::uint32_t size = u32();
        if (!need(size))
            return {};
        const std::string_view s(m_data + m_pos, size);
        m_pos += size;
        return s;
    }
    std::string_view bytes() { return str(); }
    // A string that must not hold a NUL (the kernel would cut the path there) nor be empty.
    std::string_view path()
    {
        const std::string_view s = str();
        if (m_ok && (s.empty() || s.find('\0') != std::string_view::npos))
            m_ok = false;
        return m_ok ? s : std::string_view();
    }
    StatInfo stat()
    {
        StatInfo s;
        s.exists = u8() != 0;
        s.access = u8();
        s.mode = u32();
        s.uid = u32();
        s.gid = u32();
        s.size = u64();
        s.mtimeNs = i64();
        s.device = u64();
        s.inode = u64();
        s.linkCount = u64();
        return s;
    }

private:
    bool need(std::size_t n)
    {
        if (!m_ok || m_size - m_pos < n) {
            m_ok = false;
            return false;
        }
        return true;
    }

    const char *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// Cuts frames out of a byte stream as it arrives. feed() appends; next() yields complete
// frames one by one. A header with a length over the maximum or a reserved field that is not
// zero makes the stream bad for good: nothing after it can be trusted.
class FrameReader
{
public:
    enum class Status { Frame, NeedMore, Bad };

    void feed(const char *data, std::size_t size) { m_buffer.append(data, size); }

    // On Frame, header and payload describe the frame until the next call.
    Status next(FrameHeader &header, std::string_view &payload)
    {
        if (m_bad)
            return Status::Bad;
        if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
        if (m_buffer.size() - m_pos < headerSize)
            return Status::NeedMore;
        const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.data() + m_pos);
        header.length = readU32(p);
        header.id = readU32(p + 4);
        header.type = readU16(p + 8);
        header.reserved = readU16(p + 10);
        if (header.length > maxPayloadSize || header.reserved != 0) {
            m_bad = true;
            return Status::Bad;
        }
        if (m_buffer.size() - m_pos - headerSize < header.length)
            return Status::NeedMore;
        payload = std::string_view(m_buffer.data() + m_pos + headerSize, header.length);
        m_pos += headerSize + header.length;
        return Status::Frame;
    }

    // Bytes received but not yet handed out as frames.
    std::size_t pending() const { return m_buffer.size() - m_pos; }

private:
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_bad = false;
};

} // namespace CmdBridge::Protocol
