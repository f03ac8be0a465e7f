// One request as the bridge received it, decoded and checked, before anything touches a file.
// Kept apart from the session so that the fuzz program can drive the decoder without side
// effects.
#pragma once

#include <cmdbridge/protocol/cmdbridgeprotocol.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace CmdBridge {

struct Request
{
    Protocol::MessageType type = Protocol::MessageType::Ping;
    std::uint32_t id = 0;
    std::string_view path; // views into the frame's payload
    std::string_view path2;
    std::string_view data;
    std::int64_t number1 = 0; // offset, pid, handle
    std::int64_t number2 = 0; // limit, signal; the offset of ReadAt
    std::int64_t number3 = 0; // the limit of ReadAt
    std::uint32_t value = 0; // mode bits, watch id
    std::uint8_t flag = 0; // follow links, write mode
};

// Decodes a frame that came after the handshake. False, with the reason in *error, for a frame
// that ends the session: an unknown or answer-only type, a payload that does not decode exactly,
// an empty path or one with a NUL, a value out of range.
bool decodeRequest(const Protocol::FrameHeader &header, std::string_view payload, Request &request,
                   std::string *error);

// Checks the client's Hello; false, with the reason in *error, when it is no Hello or speaks
// another version.
bool checkHello(const Protocol::FrameHeader &header, std::string_view payload, std::string *error);

} // namespace CmdBridge
