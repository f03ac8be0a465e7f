// Fuzzes what the bridge does with bytes it cannot trust: the frame reader cuts them into
// frames, the first must pass the handshake check, every later one the request decoder. Only
// the decoding runs, never a file operation, so that a found request cannot touch this machine.
//
// Built with libFuzzer (clang++ -fsanitize=fuzzer,address) it is a fuzz target; built as a plain
// program it runs a seeded random loop over damaged copies of well-formed sessions.
#include "../../src/cmdbridge/bridge/request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace CmdBridge;
using namespace CmdBridge::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FrameReader reader;
    // In pieces, as a pipe delivers them.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    bool greeted = false;
    for (std::size_t pos = 0; pos < size; pos += piece) {
        reader.feed(reinterpret_cast<const char *>(data) + pos, std::min(piece, size - pos));
        FrameHeader header;
        std::string_view payload;
        for (;;) {
            const FrameReader::Status status = reader.next(header, payload);
            if (status == FrameReader::Status::Bad)
                return 0;
            if (status == FrameReader::Status::NeedMore)
                break;
            if (header.length != payload.size() || header.length > maxPayloadSize)
                std::abort();
            std::string error;
            if (!greeted) {
                if (!checkHello(header, payload, &error))
                    return error.empty() ? (std::abort(), 0) : 0;
                greeted = true;
                continue;
            }
            Request request;
            if (!decodeRequest(header, payload, request, &error)) {
                if (error.empty())
                    std::abort();
                return 0;
            }
            // A decoded path lies inside the payload and holds no NUL.
            for (const std::string_view view : {request.path, request.path2, request.data}) {
                if (!view.empty() && (view.data() < payload.data()
                                      || view.data() + view.size() > payload.data() + payload.size()))
                    std::abort();
            }
            if (request.path.find('\0') != std::string_view::npos
                || request.path2.find('\0') != std::string_view::npos)
                std::abort();
        }
    }
    return 0;
}

#ifndef TARNIX_LIBFUZZER
static std::string seedSession()
{
    std::string s = Writer(MessageType::Hello, 0).u32(magic).u32(version).finish();
    s += Writer(MessageType::Exists, 1).str("/etc/passwd").finish();
    s += Writer(MessageType::Stat, 2).str("/tmp").u8(1).finish();
    s += Writer(MessageType::RenameFile, 3).str("/a").str("/b").finish();
    s += Writer(MessageType::ReadFile, 4).str("/x").i64(0).i64(-1).finish();
    s += Writer(MessageType::WriteFile, 5).str("/y").u8(0).finish();
    s += Writer(MessageType::WriteChunk, 5).bytes("abc", 3).finish();
    s += Writer(MessageType::WriteEnd, 5).finish();
    s += Writer(MessageType::SetPermissions, 6).str("/y").u32(0644).finish();
    s += Writer(MessageType::SignalProcess, 7).i64(12).i32(15).finish();
    s += Writer(MessageType::Unwatch, 8).u32(3).finish();
    return s;
}

int main(int argc, char **argv)
{
    const unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    std::mt19937 random(20261225);
    const std::string seed = seedSession();
    for (unsigned long i = 0; i < iterations; ++i) {
        std::string input = seed;
        const int kind = int(random() % 4);
        if (kind == 0) { // flip bytes
            for (int n = int(random() % 8) + 1; n > 0; --n)
                input[random() % input.size()] = char(random());
        } else if (kind == 1) { // cut
            input.resize(random() % input.size());
        } else if (kind == 2) { // splice random bytes in
            std::string noise(random() % 64, '\0');
            for (char &c : noise)
                c = char(random());
            input.insert(random() % input.size(), noise);
        } else { // pure noise
            input.assign(random() % 256, '\0');
            for (char &c : input)
                c = char(random());
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    }
    std::printf("%lu inputs decoded without a fault\n", iterations);
    return 0;
}
#endif
