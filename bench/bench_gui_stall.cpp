// The longest stall of the GUI event loop while the host starts with the WSL plug-in, detects
// the devices (wsl.exe answers after 2 s), opens a device's settings page, lists its file
// browser and navigates it while the command bridge is set up (in place from drive C, or
// deployed: "bench_gui_stall deployed"): a 1 ms heartbeat timer measures the gaps between its
// ticks. Beside it: how long a GUI-thread fileAccess() takes while the setup runs, and what a
// synchronous file operation on the GUI thread through the fallback costs (one wsl.exe run by
// its nature; not counted as a stall of the host's own GUI).
#include <host/devices/devicefileaccess.h>
#include <host/devices/devicefilebrowser.h>
#include <host/devices/devicemanager.h>
#include <host/devices/idevicewidget.h>
#include <host/plugins/hostcommands.h>
#include <host/plugins/pluginmanager.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "simulatedwindows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <typeinfo>

using namespace Tarnix;

namespace {

class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    void setPhase(const char *phase)
    {
        tick(); // a gap belongs to the phase it happened in
        m_phase = phase;
    }
    // Ends the measurement: later gaps are not counted.
    void stop()
    {
        tick();
        m_timer.stop();
    }
    // A stall that the caller makes on purpose is not the host's.
    void setCounting(bool counting)
    {
        tick();
        m_counting = counting;
    }
    double longestMs() const { return m_longestNs / 1e6; }
    const char *longestPhase() const { return m_longestPhase; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        // The timer's own interval is no stall.
        const qint64 gap = now - m_last - 1000000;
        if (m_counting && gap > m_longestNs) {
            m_longestNs = gap;
            m_longestPhase = m_phase;
        }
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
    bool m_counting = true;
    const char *m_phase = "start-up";
    const char *m_longestPhase = "none";
};

// Runs the event loop until done() or the time-out.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The plug-in's classes are not exported; their names are.
bool isBridge(const std::shared_ptr<DeviceFileAccess> &access)
{
    return access && QByteArray(typeid(*access).name()).contains("WslDeviceFileAccess");
}

// The calls of wsl.exe that started the bridge.
int bridgeStarts(const SimulatedWindows &windows)
{
    int starts = 0;
    for (const QStringList &call : windows.calls()) {
        for (const QString &argument : call) {
            if (argument.contains(QLatin1String("/cmdbridge-"))) {
                ++starts;
                break;
            }
        }
    }
    return starts;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString out = QStringLiteral(TARNIX_OUTPUT_DIR);
    if (const QString fromEnv = qEnvironmentVariable("TARNIX_BUILD_OUT"); !fromEnv.isEmpty())
        out = fromEnv;
    qputenv("TARNIX_BUILD_OUT", out.toLocal8Bit());

    const bool deployed = argc > 1 && QByteArray(argv[1]) == "deployed";
    SimulatedWindows windows;
    if (!windows.isValid() || !windows.addDistribution("Ubuntu") || !windows.setLatency(2000)) {
        std::fprintf(stderr, "bench_gui_stall: no simulated Windows: %s\n",
                     qPrintable(windows.errorString()));
        return 1;
    }
    QTemporaryDir settings;
    ICore::setSettingsDirectory(settings.path());
    // The bridge as an installed host has it on drive C, which the distribution reaches under
    // /mnt/c; or only in the build tree, which it cannot reach, so that it is deployed.
    const QString bridgeName = QStringLiteral("cmdbridge-")
        + (QSysInfo::currentCpuArchitecture() == "arm64" ? QString("aarch64")
                                                         : QSysInfo::currentCpuArchitecture());
    const QString built = out + "/libexec/tarnix/" + bridgeName;
    if (!QFile::exists(built)) {
        std::fprintf(stderr, "bench_gui_stall: no bridge at %s\n", qPrintable(built));
        return 1;
    }
    if (deployed) {
        ICore::setLibexecPath(FilePath::fromString(out + "/libexec/tarnix"));
    } else {
        const QString folder = windows.driveFolder('C') + "/Program Files/Tarnix/libexec/tarnix";
        if (!QDir().mkpath(folder) || !QFile::copy(built, folder + u'/' + bridgeName)) {
            std::fprintf(stderr, "bench_gui_stall: cannot install the bridge in %s\n", qPrintable(folder));
            return 1;
        }
        ICore::setLibexecPath(FilePath::fromString("C:/Program Files/Tarnix/libexec/tarnix"));
    }

    Heartbeat heartbeat;
    QElapsedTimer total;
    total.start();
    auto manager = std::make_unique<PluginManager>();
    manager->setPluginDirectory(out + "/lib/tarnix/plugins");
    QObject::connect(manager.get(), &PluginManager::pluginsInitialized,
                     [] { DeviceManager::instance()->load(); });
    heartbeat.setPhase("loading the plug-in");
    manager->loadPlugins();

    heartbeat.setPhase("detecting the devices");
    if (!spinUntil([] { return DeviceManager::instance()->deviceCount() > 0; }, 30000)) {
        std::fprintf(stderr, "bench_gui_stall: no device was detected\n");
        return 1;
    }
    const IDevice::Ptr device = DeviceManager::instance()->devices().first();

    // While the bridge is set up, the GUI thread asks for the file access now and then, as
    // the host's file-system engine does for every path it is given.
    qint64 longestRequestNs = 0;
    int requests = 0;
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    const auto askForAccess = [&] {
        if (sinceAsked.nsecsElapsed() < 1000000)
            return true;
        sinceAsked.restart();
        QElapsedTimer timer;
        timer.start();
        const bool got = bool(device->fileAccess());
        longestRequestNs = std::max(longestRequestNs, timer.nsecsElapsed());
        ++requests;
        return got;
    };
    const auto bridgeInUse = [&] { return isBridge(device->fileAccess()); };

    heartbeat.setPhase("opening the device page");
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    page->show();
    auto *browser = page->findChild<DeviceFileBrowser *>();
    if (!browser) {
        std::fprintf(stderr, "bench_gui_stall: the page has no file browser\n");
        return 1;
    }
    int listings = 0;
    QObject::connect(browser, &DeviceFileBrowser::listed, [&listings] { ++listings; });

    // The page lists the root on a worker, which sets the bridge up; meanwhile the user goes
    // into /etc and back, and on into /usr, each listed on a worker through the access in use.
    struct Step
    {
        QString path;
        double ms = 0;
        int entries = 0;
        bool throughBridge = false;
        QString error;
    };
    QList<Step> steps;
    const auto list = [&](const QString &path) {
        Step step;
        step.path = path;
        step.throughBridge = bridgeInUse();
        const int before = listings;
        QElapsedTimer timer;
        timer.start();
        if (!path.isEmpty())
            browser->open(device->rootPath().withNewPath(path));
        const bool listed = spinUntil([&] {
            askForAccess();
            return listings > before;
        }, 60000);
        step.ms = timer.nsecsElapsed() / 1e6;
        step.entries = browser->view()->topLevelItemCount();
        step.error = listed ? browser->errorText() : QStringLiteral("not listed within 60 s");
        steps.append(step);
    };
    heartbeat.setPhase("listing the file browser while the bridge is set up");
    spinUntil([&] { askForAccess(); return false; }, 500);
    list("/etc");
    list("/");
    list("/usr");
    const bool bridgeBefore = bridgeInUse();

    // A caller's own synchronous operation on the GUI thread through the fallback costs one
    // wsl.exe run by its nature; it is no stall of the host's GUI, which does none.
    double fallbackOperationMs = -1;
    if (const std::shared_ptr<DeviceFileAccess> access = device->fileAccess(); access && !isBridge(access)) {
        heartbeat.setCounting(false);
        QElapsedTimer timer;
        timer.start();
        access->exists(device->rootPath().withNewPath("/etc/passwd"));
        fallbackOperationMs = timer.nsecsElapsed() / 1e6;
        heartbeat.setCounting(true);
    }
    heartbeat.setPhase("waiting for the bridge");
    const bool bridgeReady = spinUntil([&] { askForAccess(); return bridgeInUse(); }, 60000);
    const double gotBridgeAfter = total.elapsed() / 1000.0;
    heartbeat.setPhase("navigating through the bridge");
    list("/usr/share");
    list("/etc");
    heartbeat.setPhase("done");
    heartbeat.stop();

    std::printf("GUI event loop, 1 ms heartbeat, stand-in latency 2000 ms, bridge %s, %.1f s in all\n",
                deployed ? "deployed" : "in place from drive C", total.elapsed() / 1000.0);
    for (const Step &step : std::as_const(steps)) {
        std::printf("  listed %-11s in %7.1f ms, %3d entries, asked while the access in use was %s%s%s\n",
                    qPrintable(step.path), step.ms, step.entries,
                    step.throughBridge ? "the bridge" : "the fallback",
                    step.error.isEmpty() ? "" : ": ", qPrintable(step.error));
    }
    std::printf("bridge in use: %s (after %.1f s; %s while the first three listings ran), "
                "bridge starts in the call log: %d\n",
                bridgeReady ? "yes" : "NO", gotBridgeAfter, bridgeBefore ? "already" : "not yet",
                bridgeStarts(windows));
    std::printf("GUI-thread fileAccess() during the setup: %d calls, longest %.3f ms\n", requests,
                longestRequestNs / 1e6);
    std::printf("longest stall: %.2f ms, while %s\n", heartbeat.longestMs(), heartbeat.longestPhase());
    if (fallbackOperationMs >= 0)
        std::printf("a caller's own exists() on the GUI thread through the fallback: %.1f ms "
                    "(one wsl.exe run; not counted above)\n", fallbackOperationMs);
    else
        std::printf("a caller's own exists() through the fallback: not measured, the bridge was there already\n");

    std::printf("RESULT gui_stall_ms %.2f\n", heartbeat.longestMs());
    std::printf("RESULT gui_file_access_request_ms %.3f\n", longestRequestNs / 1e6);
    if (fallbackOperationMs >= 0)
        std::printf("RESULT gui_fallback_operation_ms %.1f\n", fallbackOperationMs);

    page.reset();
    waitForBackgroundWork();
    manager->shutdown();
    const bool good = bridgeReady && std::all_of(steps.cbegin(), steps.cend(), [](const Step &step) {
        return step.error.isEmpty() && step.entries > 1;
    });
    return good ? 0 : 1;
}
