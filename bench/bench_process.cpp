// What a short program run costs through Process::runBlocking compared with QProcess alone,
// what an asyncRun round trip costs, and how long a start of the host program takes.
// Usage: bench_process [runs]

#include <host/threads/async.h>
#include <host/process/commandline.h>
#include <host/process/process.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Tarnix;
using namespace std::chrono_literals;

// Calls run the given number of times and prints the mean, median and shortest time in
// milliseconds. runs must be at least 1: the mean divides by it, and the median and minimum read
// an element of times. The callers keep to this through std::max or by adding 1 after a division.
static void report(const char *what, int runs, const std::function<void()> &run)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Sorting puts the shortest time first and the median in the middle. For an even count the
    // upper of the two middle values is taken: with 200 runs that is times[100], the 101st
    // shortest.
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("%-44s runs %4d  mean %8.3f ms  median %8.3f ms  min %8.3f ms\n", what, runs,
                sum / runs, times[times.size() / 2], times.front());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which std::max raises to 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const FilePath trueProgram = FilePath::fromString("/bin/true");

    report("QProcess start + waitForFinished (/bin/true)", runs, [] {
        QProcess process;
        process.start("/bin/true", {});
        process.waitForFinished();
    });
    // The Process object is built and destroyed inside the timed call, as the QProcess above is,
    // so both figures cover the same work.
    report("Process::runBlocking (/bin/true)", runs, [&] {
        Process process;
        process.setCommand(CommandLine(trueProgram));
        process.runBlocking(10s);
    });
    // A quarter of the runs, 51 for the default 200; the added 1 keeps one run when fewer than 4
    // were asked for.
    report("Process::runBlocking, 1 MiB on stdin (cat)", runs / 4 + 1, [] {
        Process process;
        process.setCommand(CommandLine(FilePath::fromString("/bin/cat")));
        process.setWriteData(QByteArray(1 << 20, 'x'));
        process.runBlocking(10s);
    });
    report("asyncRun round trip", runs * 10, [] { asyncRun([] { return 1; }).waitForFinished(); });

    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    if (!out.isEmpty()) {
        report("tarnix state (no plug-ins)", runs / 10 + 1, [&] {
            QProcess process;
            process.start(out + "/bin/tarnix",
                          {"--settings-dir", QDir::tempPath() + "/bench-tarnix-settings",
                           "--plugin-dir", "/nonexistent", "state"});
            process.waitForFinished();
        });
    } else {
        std::printf("(set TARNIX_BUILD_OUT=<build>/out to time the host program too)\n");
    }
    return 0;
}
