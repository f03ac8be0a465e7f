// Prints the median time of "wsl.exe -d Bench --exec true" against a fresh simulated Windows
// without added latency: the cost of one call into a simulated distribution, once while the
// distribution is stopped (each call starts it) and once while a program keeps it running (each
// call joins it).
//
// Usage: bench_wsl_exec [RUNS]   (default 200; the stand-in is found through TARNIX_BUILD_OUT or
// the build tree it was built in)
#include <fcntl.h>
#include <signal.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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

struct Figures
{
    double median = 0;
    double min = 0;
    double percentile90 = 0;
};

// Empty when a call failed.
std::vector<double> timeCalls(const std::vector<std::string> &call, int runs)
{
    for (int i = 0; i < 10; ++i) { // warm the caches
        if (runQuietly(call) != 0)
            return {};
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (runQuietly(call) != 0)
            return {};
        times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    return times;
}

Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2
        ? times[times.size() / 2]
        : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    return {median, times.front(), times[size_t(times.size() * 0.9)]};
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
        const char *road = geteuid() == 0 ? "as root" : "in user namespaces";
        const std::vector<double> stopped = timeCalls(call, runs);

        // A program that keeps the distribution running meanwhile.
        std::vector<char *> sleeperArgv {const_cast<char *>(wslExe.c_str()),
                                         const_cast<char *>("-d"), const_cast<char *>("Bench"),
                                         const_cast<char *>("--exec"),
                                         const_cast<char *>("sleep"),
                                         const_cast<char *>("600"), nullptr};
        pid_t sleeper = 0;
        std::vector<double> running;
        if (!stopped.empty()
            && posix_spawn(&sleeper, sleeperArgv[0], nullptr, nullptr, sleeperArgv.data(),
                           environ)
                == 0) {
            running = timeCalls(call, runs);
            if (sleeper > 0) {
                kill(sleeper, SIGTERM); // our own child; wsl.exe passes it on
                waitpid(sleeper, nullptr, 0);
            }
        }
        if (stopped.empty() || running.empty()) {
            std::fprintf(stderr, "bench_wsl_exec: \"%s -d Bench --exec true\" failed\n",
                         wslExe.c_str());
            result = 1;
        } else {
            for (const auto &[state, times] :
                 {std::make_pair("stopped", stopped), std::make_pair("running", running)}) {
                const Figures f = figures(times);
                std::printf("wsl.exe -d Bench --exec true (%s, distribution %s): median %.2f ms "
                            "over %d runs (min %.2f ms, 90th percentile %.2f ms)\n",
                            road, state, f.median, runs, f.min, f.percentile90);
            }
        }
    }
    nftw(directory, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result;
}
