// A child for the process tests that is the same program on every platform (no shell):
//   testchild sleep SECONDS         prints its pid and a newline, then sleeps
//   testchild stubborn SECONDS      the same, ignoring the request to terminate where there is one
//   testchild exit CODE
//   testchild cat                   copies standard input to standard output until its end
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#define read _read
#define write _write
#else
#include <csignal>
#include <unistd.h>
#endif

static int sleepFor(const char *seconds)
{
    std::printf("%d\n", int(getpid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
    return 0;
}

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep" && argc == 3)
        return sleepFor(argv[2]);
    if (mode == "stubborn" && argc == 3) {
#ifndef _WIN32
        std::signal(SIGTERM, SIG_IGN);
#endif
        return sleepFor(argv[2]);
    }
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "cat" && argc == 2) {
        // Unbuffered: what comes is passed on at once, as a request waits for its answer.
        char buffer[65536];
        for (;;) {
            const int n = int(read(0, buffer, sizeof buffer));
            if (n <= 0)
                return n < 0 ? 1 : 0;
            for (int done = 0; done < n;) {
                const int written = int(write(1, buffer + done, unsigned(n - done)));
                if (written <= 0)
                    return 1;
                done += written;
            }
        }
    }
    std::fprintf(stderr, "usage: testchild sleep|stubborn SECONDS | exit CODE | cat\n");
    return 2;
}
