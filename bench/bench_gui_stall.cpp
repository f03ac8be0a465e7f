// The longest stall of the GUI event loop while the host starts with the WSL plug-in, detects
// the devices (wsl.exe answers after 2 s), opens a device's settings page and makes the first
// file request: a 1 ms heartbeat timer measures the gaps between its ticks.
#include <host/devices/devicemanager.h>
#include <host/devices/idevicewidget.h>
#include <host/plugins/hostcommands.h>
#include <host/plugins/pluginmanager.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "simulatedwindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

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
    double longestMs() const { return m_longestNs / 1e6; }
    const char *longestPhase() const { return m_longestPhase; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        // The timer's own interval is no stall.
        const qint64 gap = now - m_last - 1000000;
        if (gap > m_longestNs) {
            m_longestNs = gap;
            m_longestPhase = m_phase;
        }
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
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

    SimulatedWindows windows;
    if (!windows.isValid() || !windows.addDistribution("Ubuntu") || !windows.setLatency(2000)) {
        std::fprintf(stderr, "bench_gui_stall: no simulated Windows: %s\n",
                     qPrintable(windows.errorString()));
        return 1;
    }
    QTemporaryDir settings;
    ICore::setSettingsDirectory(settings.path());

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

    heartbeat.setPhase("opening the device page");
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    page->show();
    spinUntil([] { return false; }, 500);

    heartbeat.setPhase("the first file request");
    const bool gotAccess = bool(device->fileAccess());
    // The bridge is set up in the background meanwhile; the page asks and lists.
    spinUntil([] { return false; }, 6000);
    heartbeat.setPhase("done");

    std::printf("GUI event loop, 1 ms heartbeat, stand-in latency 2000 ms, %.1f s in all\n",
                total.elapsed() / 1000.0);
    std::printf("first file request answered on the GUI thread: %s\n", gotAccess ? "yes" : "no");
    std::printf("longest stall: %.2f ms, while %s\n", heartbeat.longestMs(), heartbeat.longestPhase());
    std::printf("RESULT gui_stall_ms %.2f\n", heartbeat.longestMs());

    page.reset();
    waitForBackgroundWork();
    manager->shutdown();
    return 0;
}
