// Prints the median time of "wsl.exe -d Bench --exec true" against a fresh simulated Windows
// without added latency: the cost of one call into a simulated distribution.
//
// Usage: bench_wsl_exec [RUNS]   (default 200; the stand-in is found through TARNIX_BUILD_OUT or
// the build tree it was built in)
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The exit code, or -1 when the program did not run to a normal end.
int runQuietly(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    return remove(path);
}

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) {
        std::fprintf(stderr, "bench_wsl_exec: RUNS must be a positive number\n");
        return 2;
    }
    std::string standin = TARNIX_STANDIN_DIRECTORY;
    if (const char *out = std::getenv("TARNIX_BUILD_OUT"); out && *out)
        standin = std::string(out) + "/libexec/tarnix/wsl-standin";

    char directory[] = "/tmp/tarnix-bench-XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("bench_wsl_exec: mkdtemp");
        return 1;
    }
    const std::string root = std::string(directory) + "/windows";
    const std::string admin = standin + "/wsl-standin";
    int result = 0;
    if (runQuietly({admin, "--root", root, "init"}) != 0
        || runQuietly({admin, "--root", root, "add-distribution", "Bench"}) != 0) {
        std::fprintf(stderr, "bench_wsl_exec: cannot create a simulated Windows with %s\n",
                     admin.c_str());
        result = 1;
    } else {
        setenv("TARNIX_SIMULATED_WINDOWS", root.c_str(), 1);
        const std::string wslExe = root + "/drives/c/Windows/System32/wsl.exe";
        const std::vector<std::string> call {wslExe, "-d", "Bench", "--exec", "true"};
        for (int i = 0; i < 10 && result == 0; ++i) // warm the caches
            result = runQuietly(call) == 0 ? 0 : 1;
        std::vector<double> times;
        for (int i = 0; i < runs && result == 0; ++i) {
            const auto start = std::chrono::steady_clock::now();
            result = runQuietly(call) == 0 ? 0 : 1;
            times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        }
        if (result != 0) {
            std::fprintf(stderr, "bench_wsl_exec: \"%s -d Bench --exec true\" failed\n",
                         wslExe.c_str());
        } else {
            std::sort(times.begin(), times.end());
            const double median = times.size() % 2
                ? times[times.size() / 2]
                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
            std::printf("wsl.exe -d Bench --exec true (%s): median %.2f ms over %d runs "
                        "(min %.2f ms, 90th percentile %.2f ms)\n",
                        geteuid() == 0 ? "as root" : "in user namespaces", median, runs,
                        times.front(), times[size_t(times.size() * 0.9)]);
        }
    }
    nftw(directory, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result;
}
