// The WSL device's shell-command file access: the cost of a small operation (exists, file
// information, reading 4 KiB) and of listing a directory of 1,000 entries with their
// information, each with the number of wsl.exe runs it took (from the stand-in's call log).
// Measured at the stand-in's own cost and with 160 ms of added latency per wsl.exe call (what a
// warm call costs on Windows).
//
// Usage: bench_fallback_fileaccess [RUNS]   (default 20; the stand-in is found through
// TARNIX_BUILD_OUT or the build tree it was built in)
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"
#include "plugins/wsl/wslfallbackfileaccess.h"

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace Tarnix;
using namespace Wsl;

static QString standin;
static QString root;

// The stand-in's standard output, or a null string when the command failed.
static QString admin(const QStringList &arguments)
{
    QProcess process;
    process.start(standin + "/wsl-standin", QStringList {"--root", root} + arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return {};
    }
    // The added blank keeps the result from being null when a successful command prints nothing,
    // so isNull() means failure alone. A caller that wants the text trims it again.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed() + ' ';
}

// A running total, so main() takes the difference of two readings.
static int calls()
{
    return admin({"calls"}).trimmed().toInt();
}

// Sorts its own copy and leaves the caller's list as it was. An even count gives the mean of the
// middle two: 1, 2, 4 and 9 give 3. The list must not be empty.
static double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1) {
        std::fprintf(stderr, "bench_fallback_fileaccess: RUNS must be a positive number\n");
        return 2;
    }
    standin = QStringLiteral(TARNIX_STANDIN_DIRECTORY);
    if (const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT"); !out.isEmpty())
        standin = out + "/libexec/tarnix/wsl-standin";

    QTemporaryDir directory;
    root = directory.path() + "/windows";
    // The order matters: the checks stop at the first failure, so a distribution is added only
    // after init succeeded.
    if (!directory.isValid() || admin({"init"}).isNull()
        || admin({"add-distribution", "Bench"}).isNull()) {
        std::fprintf(stderr, "bench_fallback_fileaccess: cannot create a simulated Windows with %s\n",
                     qPrintable(standin));
        return 1;
    }
    // Set before the device exists, so that processes started for it inherit both variables.
    qputenv("TARNIX_SIMULATED_WINDOWS", root.toLocal8Bit());
    qputenv("SystemRoot", "C:\\Windows");
    ICore::setSettingsDirectory(directory.path() + "/settings");

    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Bench");
    DeviceManager::instance()->addDevice(device);
    // The call runs in another thread, but join() makes main() wait for it before asking for the
    // file access.
    std::thread([&] { device->devicePrivate()->mountRoot(); }).join();
    // The cast gives null when the device hands out another kind of access, and the benchmark then
    // stops instead of measuring the wrong one.
    const auto access
        = std::dynamic_pointer_cast<Wsl::Internal::WslFallbackFileAccess>(device->fileAccess());
    if (!access) {
        std::fprintf(stderr, "bench_fallback_fileaccess: the device has no fallback access\n");
        return 1;
    }

    const FilePath dir = device->rootPath().withNewPath("/tmp/thousand");
    const FilePath file = device->rootPath().withNewPath("/tmp/4k");
    // One shell loop makes all files, "entry 0" to "entry 999", in a single call. The single
    // quotes keep the script one argument of sh.
    const Result<RunResult> made = access->runOnDevice(
        CommandLine(FilePath::fromParts({}, {}, u"/bin/sh"),
                    "-c 'mkdir -p /tmp/thousand && cd /tmp/thousand && i=0; "
                    "while [ $i -lt 1000 ]; do echo $i > \"entry $i\"; i=$((i+1)); done'",
                    Raw),
        {});
    // A result without an error says only that the command ran, so the shell's exit code is
    // checked as well.
    if (!made || made->exitCode != 0 || !access->writeFileContents(file, QByteArray(4096, 'x'))) {
        std::fprintf(stderr, "bench_fallback_fileaccess: cannot make the files to measure\n");
        return 1;
    }

    int entries = 0;
    const auto count = [&entries](const FilePath &, const FilePathInfo &) {
        ++entries;
        return IterationPolicy::Continue;
    };
    // Each operation also checks its answer, so a quick failure is not timed as a success.
    const std::vector<std::pair<const char *, std::function<bool()>>> operations {
        {"exists", [&] { return access->exists(file); }},
        {"file information", [&] { return bool(access->filePathInfo(file)); }},
        {"read 4 KiB", [&] { return access->fileContents(file, 4096, 0).value_or("").size() == 4096; }},
        {"list 1,000 entries with information", [&] {
             // The counter is shared between runs; without the reset the second listing would end
             // at 2000 and fail.
             entries = 0;
             return access->iterateDirectory(dir, count, FileFilter()) && entries == 1000;
         }},
    };

    int result = 0;
    for (const int latency : {0, 160}) {
        if (admin({"set-latency", QString::number(latency)}).isNull()) {
            result = 1;
            break;
        }
        for (const auto &[name, operation] : operations) {
            // This run comes before the call count is read, so it enters neither the times nor the
            // calls per operation.
            operation(); // warm
            const int before = calls();
            std::vector<double> times;
            for (int i = 0; i < runs && result == 0; ++i) {
                QElapsedTimer timer;
                timer.start();
                if (!operation()) {
                    std::fprintf(stderr, "bench_fallback_fileaccess: %s failed\n", name);
                    result = 1;
                }
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            // A failure leaves both outer loops by way of result, so the cleanup at the end still
            // runs.
            if (result != 0)
                break;
            // With 20 runs, 40 new calls in the log give 2.00.
            const double perOperation = double(calls() - before) / runs;
            std::printf("latency %3d ms: %-36s %8.2f ms, %.2f wsl.exe runs (median of %d)\n",
                        latency, name, median(times), perOperation, runs);
        }
        if (result != 0)
            break;
    }
    DeviceManager::instance()->removeDevice(device->id());
    // Background work has to end before returning, since the temporary directory with the
    // simulated Windows is deleted then.
    futureSynchronizer()->waitForFinished();
    return result;
}
