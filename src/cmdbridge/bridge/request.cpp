#include "request.h"

namespace CmdBridge {

using namespace Protocol;

static std::string typeText(std::uint16_t type)
{
    return std::to_string(type);
}

bool checkHello(const FrameHeader &header, std::string_view payload, std::string *error)
{
    if (header.type != std::uint16_t(MessageType::Hello)) {
        *error = "expected the handshake, got message type " + typeText(header.type);
        return false;
    }
    Reader r(payload.data(), payload.size());
    const std::uint32_t theirMagic = r.u32();
    const std::uint32_t theirVersion = r.u32();
    // Damage is judged before the version, since a version number read from a damaged payload
    // means nothing.
    if (!r.done() || theirMagic != magic) {
        *error = "the handshake is damaged";
        return false;
    }
    if (theirVersion != version) {
        *error = "protocol version mismatch: the client speaks version " + std::to_string(theirVersion)
                 + ", this bridge speaks version " + std::to_string(version);
        return false;
    }
    return true;
}

bool decodeRequest(const FrameHeader &header, std::string_view payload, Request &request,
                   std::string *error)
{
    request = Request();
    request.id = header.id;
    request.type = MessageType(header.type);
    if (header.id == sessionId) {
        *error = "request id 0 is reserved for the session";
        return false;
    }
    Reader r(payload.data(), payload.size());
    switch (request.type) {
    case MessageType::Ping:
    case MessageType::GetEnvironment:
    case MessageType::WriteEnd:
    case MessageType::WriteAbort:
        break;
    case MessageType::IsExecutableFile:
    case MessageType::IsReadableFile:
    case MessageType::IsWritableFile:
    case MessageType::IsReadableDirectory:
    case MessageType::IsWritableDirectory:
    case MessageType::IsFile:
    case MessageType::IsDirectory:
    case MessageType::IsSymLink:
    case MessageType::Exists:
    case MessageType::EnsureExistingFile:
    case MessageType::CreateDirectory:
    case MessageType::RemoveFile:
    case MessageType::RemoveRecursively:
    case MessageType::SymLinkTarget:
    case MessageType::OwnerName:
    case MessageType::GroupName:
    case MessageType::BytesAvailable:
    case MessageType::IterateDirectory:
    case MessageType::CreateTempFile:
    case MessageType::CreateTempDir:
    case MessageType::Watch:
    case MessageType::OpenFile:
        request.path = r.path();
        break;
    case MessageType::ReadAt:
        request.number1 = r.i64();
        request.number2 = r.i64();
        request.number3 = r.i64();
        if (r.ok() && (request.number1 <= 0 || request.number2 < 0 || request.number3 < -1)) {
            *error = "a read with a bad handle, a negative offset or limit";
            return false;
        }
        break;
    case MessageType::CloseFile:
        request.number1 = r.i64();
        break;
    case MessageType::Stat:
        request.path = r.path();
        request.flag = r.u8();
        break;
    case MessageType::CopyFile:
    case MessageType::CreateSymLink:
    case MessageType::RenameFile:
    case MessageType::IsSameFile:
        request.path = r.path();
        request.path2 = r.path();
        break;
    case MessageType::SetPermissions:
        request.path = r.path();
        request.value = r.u32();
        if (r.ok() && request.value > 07777) {
            *error = "permission bits out of range";
            return false;
        }
        break;
    case MessageType::ReadFile:
        request.path = r.path();
        request.number1 = r.i64();
        request.number2 = r.i64();
        if (r.ok() && (request.number1 < 0 || request.number2 < -1)) {
            *error = "a read with a negative offset or limit";
            return false;
        }
        break;
    case MessageType::WriteFile:
        request.path = r.path();
        request.flag = r.u8();
        if (r.ok() && request.flag > std::uint8_t(WriteMode::Replace)) {
            *error = "unknown write mode";
            return false;
        }
        break;
    case MessageType::WriteChunk:
        request.data = r.bytes();
        break;
    case MessageType::Unwatch:
        request.value = r.u32();
        break;
    case MessageType::SignalProcess:
        request.number1 = r.i64();
        request.number2 = r.i32();
        break;
    default:
        *error = isKnownType(header.type) ? "message type " + typeText(header.type) + " is no request"
                                          : "unknown message type " + typeText(header.type);
        return false;
    }
    if (!r.done()) {
        *error = "the payload of message type " + typeText(header.type)
                 + " is damaged (wrong size, or an empty path or a NUL in a path)";
        return false;
    }
    return true;
}

} // namespace CmdBridge
