// One device program start against a direct wsl.exe call, as a ratio in one run: "true"
// through the WSL device's process back end (Process on a device path: the wsl.exe command
// line with env, the shell script and the pid marker) against "wsl.exe -d Bench --exec true"
// started with QProcess. Measured at the stand-in's own cost and with 160 ms of added latency
// per wsl.exe call (what a warm call costs on Windows), the two kinds of run interleaved.
//
// Usage: bench_device_process [RUNS]   (default 40; the stand-in is found through
// TARNIX_BUILD_OUT or the build tree it was built in)
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"

#include <host/devices/devicemanager.h>
#include <host/process/process.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Tarnix;
using namespace Wsl;

static bool admin(const QString &standin, const QString &root, const QStringList &arguments)
{
    QProcess process;
    process.start(standin + "/wsl-standin", QStringList {"--root", root} + arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

static double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Milliseconds of one run, or a negative number when it failed.
static double throughBackEnd(const FilePath &program)
{
    QElapsedTimer timer;
    timer.start();
    Process process;
    process.setCommand(CommandLine(program));
    process.runBlocking(std::chrono::seconds(30));
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    return process.result() == ProcessResult::FinishedWithSuccess ? elapsed : -1;
}

static double direct(const QString &wslExe)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(wslExe, {"-d", "Bench", "--exec", "true"});
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    return ok ? elapsed : -1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    if (runs < 1) {
        std::fprintf(stderr, "bench_device_process: RUNS must be a positive number\n");
        return 2;
    }
    QString standin = QStringLiteral(TARNIX_STANDIN_DIRECTORY);
    if (const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT"); !out.isEmpty())
        standin = out + "/libexec/tarnix/wsl-standin";

    QTemporaryDir directory;
    const QString root = directory.path() + "/windows";
    if (!directory.isValid() || !admin(standin, root, {"init"})
        || !admin(standin, root, {"add-distribution", "Bench"})) {
        std::fprintf(stderr, "bench_device_process: cannot create a simulated Windows with %s\n",
                     qPrintable(standin));
        return 1;
    }
    qputenv("TARNIX_SIMULATED_WINDOWS", root.toLocal8Bit());
    qputenv("SystemRoot", "C:\\Windows");
    ICore::setSettingsDirectory(directory.path() + "/settings");

    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Bench");
    DeviceManager::instance()->addDevice(device);
    std::thread([&] { device->devicePrivate()->mountRoot(); }).join();
    const QString wslExe = Wsl::Internal::wslExecutable().nativePath();
    const FilePath program = device->rootPath().withNewPath("/bin/true");

    int result = 0;
    for (const int latency : {0, 160}) {
        if (!admin(standin, root, {"set-latency", QString::number(latency)})) {
            result = 1;
            break;
        }
        const int count = latency == 0 ? runs * 5 : runs;
        for (int i = 0; i < 5; ++i) { // warm the caches
            throughBackEnd(program);
            direct(wslExe);
        }
        std::vector<double> wrapped;
        std::vector<double> plain;
        for (int i = 0; i < count && result == 0; ++i) {
            const double a = throughBackEnd(program);
            const double b = direct(wslExe);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "bench_device_process: a run of \"true\" failed\n");
                result = 1;
            }
            wrapped.push_back(a);
            plain.push_back(b);
        }
        if (result != 0)
            break;
        const double w = median(wrapped);
        const double p = median(plain);
        std::printf("latency %3d ms: device program %.2f ms, direct wsl.exe --exec true %.2f ms, "
                    "ratio %.3fx (medians of %d runs each)\n",
                    latency, w, p, w / p, count);
    }
    DeviceManager::instance()->removeDevice(device->id());
    futureSynchronizer()->waitForFinished();
    return result;
}
