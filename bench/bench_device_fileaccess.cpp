// The WSL device's file access as the host gets it from the device, against the wsl.exe
// stand-in:
// - the wsl.exe runs of a device's life from its first file request (on the GUI thread, as the
//   host makes it) to the command bridge in use, read from the stand-in's call log, for the
//   bridge in place (the host installed on drive C, reached under the automount root) and
//   deployed (from the build tree, which no distribution reaches);
// - small operations (exists, file information, a 4 KiB read, a small write, a listing of a
//   directory of 10 entries) through the bridge and through the fallback that the device hands
//   out when no bridge runs, as ratios fallback / bridge, at the stand-in's own cost and with
//   160 ms of added latency per wsl.exe call (what a warm call costs on Windows).
//
// Usage: bench_device_fileaccess [RUNS]   (default 20 fallback runs per operation and latency;
// the bridge runs 50 times as many; the stand-in is found through TARNIX_BUILD_OUT or the build
// tree it was built in)
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"
#include "plugins/wsl/wsldevicefileaccess.h"
#include "plugins/wsl/wslfallbackfileaccess.h"

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "simulatedwindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

namespace {

const QString Distribution = QStringLiteral("Bench");

QString bridgeName()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    return QStringLiteral("cmdbridge-") + (arch == "arm64" ? QString("aarch64") : arch);
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// A call of the log as a command line: arguments with blanks, quotes or line ends quoted.
QString shown(const QStringList &call)
{
    QStringList words{"wsl.exe"};
    for (QString argument : call) {
        if (argument.isEmpty() || argument.contains(QRegularExpression("[\\s'\"\\\\]"))) {
            argument.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
            argument = '"' + argument + '"';
        }
        words << argument;
    }
    return words.join(u' ');
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

WslDevice::Ptr newDevice()
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, Distribution);
    DeviceManager::instance()->addDevice(device);
    return device;
}

const WslDeviceFileAccess *asBridge(const std::shared_ptr<DeviceFileAccess> &access)
{
    return dynamic_cast<const WslDeviceFileAccess *>(access.get());
}

// The runs from a new device's first file request, made on the GUI thread as the host makes
// it, until the device hands out the bridge and its background work is over; -1 when the
// bridge never came. The device is kept in devices, so that its bridge lives on.
int runsPerLife(SimulatedWindows &windows, const char *road, WslDeviceFileAccess::Road expected,
                std::vector<WslDevice::Ptr> &devices)
{
    if (!windows.resetCalls())
        return -1;
    const WslDevice::Ptr device = newDevice();
    devices.push_back(device);
    (void) device->fileAccess();
    if (!spinUntil([&] { return asBridge(device->fileAccess()) != nullptr; }, 60000)) {
        std::fprintf(stderr, "bench_device_fileaccess: %s: the bridge never came\n", road);
        return -1;
    }
    futureSynchronizer()->waitForFinished();
    spinUntil([] { return false; }, 200); // the continuations of the background reads
    const std::shared_ptr<DeviceFileAccess> access = device->fileAccess();
    if (asBridge(access)->road() != expected) {
        std::fprintf(stderr, "bench_device_fileaccess: %s: the bridge took the other road\n", road);
        return -1;
    }
    const QList<QStringList> calls = windows.calls();
    std::printf("wsl.exe runs of a device's life, first file request to the bridge in use, %s: "
                "%d (bridge at %s)\n",
                road, int(calls.size()), qPrintable(asBridge(access)->bridgePath().path()));
    for (const QStringList &call : calls)
        std::printf("  %s\n", qPrintable(shown(call)));
    return int(calls.size());
}

struct Operation
{
    const char *name; // in the RESULT lines
    const char *label;
    std::function<bool(const DeviceFileAccess &)> run;
};

// Milliseconds of each run, or an empty list when one failed.
std::vector<double> timed(const Operation &operation, const DeviceFileAccess &access, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!operation.run(access)) {
            std::fprintf(stderr, "bench_device_fileaccess: %s failed\n", operation.label);
            return {};
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1) {
        std::fprintf(stderr, "bench_device_fileaccess: RUNS must be a positive number\n");
        return 2;
    }
    QString out = QStringLiteral(TARNIX_OUTPUT_DIR);
    if (const QString fromEnv = qEnvironmentVariable("TARNIX_BUILD_OUT"); !fromEnv.isEmpty())
        out = fromEnv;
    qputenv("TARNIX_BUILD_OUT", out.toLocal8Bit());
    const FilePath buildHelpers = FilePath::fromString(QDir::cleanPath(out + "/libexec/tarnix"));

    SimulatedWindows windows;
    if (!windows.isValid() || !windows.addDistribution(Distribution)) {
        std::fprintf(stderr, "bench_device_fileaccess: no simulated Windows: %s\n",
                     qPrintable(windows.errorString()));
        return 1;
    }
    QTemporaryDir settings;
    ICore::setSettingsDirectory(settings.path());

    // The host installed on drive C, as an installer puts it there.
    const QString installed = windows.driveFolder('C') + "/Program Files/Tarnix/libexec/tarnix";
    if (!QDir().mkpath(installed)
        || !QFile::copy(buildHelpers.pathAppended(bridgeName()).nativePath(),
                        installed + u'/' + bridgeName())) {
        std::fprintf(stderr, "bench_device_fileaccess: cannot install the bridge on drive C\n");
        return 1;
    }

    int result = 0;
    std::vector<WslDevice::Ptr> devices;
    ICore::setLibexecPath(FilePath::fromString("C:/Program Files/Tarnix/libexec/tarnix"));
    const int inPlace = runsPerLife(windows, "in place", WslDeviceFileAccess::Road::InPlace, devices);
    ICore::setLibexecPath(buildHelpers);
    const int deployed = runsPerLife(windows, "deployed", WslDeviceFileAccess::Road::Deployed, devices);
    if (inPlace < 0 || deployed < 0)
        result = 1;
    else {
        std::printf("RESULT wsl_exe_runs_per_device_life %d\n", inPlace);
        std::printf("RESULT wsl_exe_runs_per_device_life_deployed %d\n", deployed);
    }

    // The bridge of the in-place device, and the fallback of a device whose helper directory
    // has no bridge (the device hands it out after its failed setup).
    const std::shared_ptr<DeviceFileAccess> bridge = result == 0 ? devices.front()->fileAccess() : nullptr;
    std::printf("a device whose helper directory has no bridge, for its fallback "
                "(its warnings are expected)\n");
    std::fflush(stdout);
    QTemporaryDir noHelpers;
    ICore::setLibexecPath(FilePath::fromString(noHelpers.path()));
    const WslDevice::Ptr fallbackDevice = newDevice();
    std::shared_ptr<DeviceFileAccess> fallback;
    std::thread([&] { fallback = fallbackDevice->fileAccess(); }).join();
    if (result == 0 && (!asBridge(bridge) || !dynamic_cast<WslFallbackFileAccess *>(fallback.get()))) {
        std::fprintf(stderr, "bench_device_fileaccess: no bridge and fallback to compare\n");
        result = 1;
    }

    const FilePath root = devices.empty() ? FilePath() : devices.front()->rootPath();
    const FilePath dir = root.withNewPath("/tmp/bench-fileaccess");
    const FilePath file = dir.pathAppended("4k");
    const FilePath listed = dir.pathAppended("listed");
    const FilePath written = dir.pathAppended("written");
    if (result == 0) {
        bool made = bool(bridge->createDirectory(listed))
                    && bridge->writeFileContents(file, QByteArray(4096, 'x')).value_or(-1) == 4096;
        for (int i = 0; made && i < 10; ++i)
            made = bool(bridge->writeFileContents(listed.pathAppended(QString("entry %1").arg(i)), "x"));
        if (!made) {
            std::fprintf(stderr, "bench_device_fileaccess: cannot make the files to measure\n");
            result = 1;
        }
    }

    const QByteArray small(100, 's');
    const std::vector<Operation> operations{
        {"exists", "exists", [&](const DeviceFileAccess &a) { return a.exists(file); }},
        {"file_information", "file information",
         [&](const DeviceFileAccess &a) { return bool(a.filePathInfo(file)); }},
        {"read_4k", "read 4 KiB",
         [&](const DeviceFileAccess &a) { return a.fileContents(file, 4096, 0).value_or("").size() == 4096; }},
        {"write_small", "write 100 bytes",
         [&](const DeviceFileAccess &a) { return a.writeFileContents(written, small).value_or(-1) == 100; }},
        {"list_directory", "list 10 entries",
         [&](const DeviceFileAccess &a) {
             int entries = 0;
             const Result<> listedOk = a.iterateDirectory(
                 listed,
                 [&entries](const FilePath &, const FilePathInfo &) {
                     ++entries;
                     return IterationPolicy::Continue;
                 },
                 FileFilter());
             return listedOk && entries == 10;
         }},
    };

    const int bridgeRuns = runs * 50;
    for (const int latency : {0, 160}) {
        if (result != 0)
            break;
        if (!windows.setLatency(latency)) {
            result = 1;
            break;
        }
        for (const Operation &operation : operations) {
            operation.run(*bridge); // warm
            operation.run(*fallback);
            const int before = windows.callCount();
            const std::vector<double> b = timed(operation, *bridge, bridgeRuns);
            const int afterBridge = windows.callCount();
            const std::vector<double> f = timed(operation, *fallback, runs);
            const int afterFallback = windows.callCount();
            if (b.empty() || f.empty()) {
                result = 1;
                break;
            }
            const double ratio = median(f) / median(b);
            std::printf("latency %3d ms: %-16s bridge %9.1f us (%.2f wsl.exe runs), fallback %8.2f ms "
                        "(%.2f wsl.exe runs), ratio %.0fx (medians of %d and %d runs)\n",
                        latency, operation.label, median(b) * 1000,
                        double(afterBridge - before) / bridgeRuns, median(f),
                        double(afterFallback - afterBridge) / runs, ratio, bridgeRuns, runs);
            std::printf("RESULT fallback_vs_bridge_%s_%dms %.6g\n", operation.name, latency, ratio);
        }
    }

    if (bridge)
        (void) bridge->removeRecursively(dir);
    for (const WslDevice::Ptr &device : devices)
        DeviceManager::instance()->removeDevice(device->id());
    DeviceManager::instance()->removeDevice(fallbackDevice->id());
    futureSynchronizer()->waitForFinished();
    return result;
}
