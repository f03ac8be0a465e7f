// The bridge's one session: reads frames from its input, serves them, writes answers to its
// output, until the input ends or a frame cannot be trusted.
#pragma once

#include "fileoperations.h"
#include "request.h"

#include <cmdbridge/protocol/cmdbridgeprotocol.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace CmdBridge {

class BridgeSession
{
public:
    BridgeSession(int inputFd, int outputFd);
    ~BridgeSession();

    BridgeSession(const BridgeSession &) = delete;
    BridgeSession &operator=(const BridgeSession &) = delete;

    // Serves until the end; the exit status: 0 when the input ended, 1 after a fatal error.
    int run();

private:
    struct ReadStream
    {
        std::uint32_t id = 0;
        int fd = -1;
        std::int64_t remaining = -1; // -1: to the end
        std::int64_t sent = 0;
        std::int64_t expected = -1; // bytes left in a regular file, when known
    };
    struct WriteStream
    {
        FileOperations::Replacement replacement; // for WriteMode::Replace
        int fd = -1;
        int error = 0; // the first failure; later chunks are dropped
        std::int64_t written = 0;
    };

    bool handleFrame(const Protocol::FrameHeader &header, std::string_view payload);
    void serve(const Request &request);
    void fail(const std::string &message);
    void send(std::string frame);
    void sendError(std::uint32_t id, int error, const std::string &message);
    void sendOk(std::uint32_t id);
    void sendBool(std::uint32_t id, bool value);
    void sendInt(std::uint32_t id, std::int64_t value);
    void sendString(std::uint32_t id, std::string_view value);
    bool flush();

    void startRead(const Request &request);
    // Streams the open file from offset on, as ReadFile does; fd becomes the stream's.
    void startReadOf(std::uint32_t id, int fd, std::int64_t offset, std::int64_t limit, bool sequential);
    void openFile(const Request &request);
    void readAt(const Request &request);
    // Sends the next chunk; false when the stream is done (and closed).
    bool pumpRead(ReadStream &stream);
    void iterateDirectory(const Request &request);
    void writeChunk(const Request &request);
    void writeEnd(const Request &request);
    void watch(const Request &request);
    void unwatch(const Request &request);
    void readWatchEvents();

    int m_in;
    int m_out;
    int m_inotify = -1;
    bool m_greeted = false;
    bool m_fatal = false;
    std::string m_output;
    std::vector<ReadStream> m_reads;
    std::map<std::uint32_t, WriteStream> m_writes;
    std::map<std::int64_t, int> m_openFiles; // OpenFile's handles and their descriptors
    std::int64_t m_nextHandle = 1;
    std::map<int, std::set<std::uint32_t>> m_watchIdsByDescriptor;
    std::map<std::uint32_t, int> m_watchDescriptorById;
};

} // namespace CmdBridge
