// A device's command bridge that stops answering inside the distribution (stopped by SIGSTOP):
// a file call and a control signal fail or go another road within the call time-out, the
// device lets the bridge go, and the next request works through a new bridge.
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicefileaccess.h>
#include <plugins/wsl/wslprocessinterface.h>

#include <host/devices/devicemanager.h>
#include <host/process/process.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "bridgehelpers.h"
#include "simulatedwindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

#include <unistd.h>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;
using namespace std::chrono_literals;
using namespace BridgeHelpers;

namespace {

const QString Distribution = QStringLiteral("Stopper");

// The children of a process of this test, as /proc lists them.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    const QStringList tasks = QDir(QString("/proc/%1/task").arg(parent)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile file(QString("/proc/%1/task/%2/children").arg(parent).arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : file.readAll().split(' ')) {
            if (pid.trimmed().toInt() > 0)
                children << pid_t(pid.trimmed().toInt());
        }
    }
    return children;
}

// The bridge that the launcher (a child of this test) runs: its descendant named cmdbridge-*.
pid_t bridgeBelow(pid_t launcher)
{
    QList<pid_t> queue{launcher};
    while (!queue.isEmpty()) {
        const pid_t pid = queue.takeFirst();
        QFile comm(QString("/proc/%1/comm").arg(pid));
        if (pid != launcher && comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("cmdbridge-"))
            return pid;
        queue << childrenOf(pid);
    }
    return 0;
}

// This test's child that launched the bridge: the wsl.exe whose command line names it.
pid_t bridgeLauncher()
{
    for (const pid_t child : childrenOf(::getpid())) {
        QFile cmdline(QString("/proc/%1/cmdline").arg(child));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("/cmdbridge-"))
            return child;
    }
    return 0;
}

} // namespace

class tst_WslBridgeStops : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedWindows> m_windows;
    WslDevice::Ptr m_device;

    std::shared_ptr<DeviceFileAccess> fromWorker()
    {
        std::shared_ptr<DeviceFileAccess> access;
        std::thread([&] { access = m_device->fileAccess(); }).join();
        return access;
    }

private slots:
    void initTestCase()
    {
        // Before any bridge starts: the channels take it when they are made.
        qputenv("TARNIX_BRIDGE_CALL_TIMEOUT_MS", "1500");
        QVERIFY(m_settings.isValid());
        ICore::setSettingsDirectory(m_settings.path());
        m_windows = std::make_unique<SimulatedWindows>();
        QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
        QVERIFY(m_windows->addDistribution(Distribution));
        const Result<> installed = installBridgeOnDriveC(*m_windows, Distribution);
        QVERIFY2(installed, qPrintable(installed.error()));
        m_device = WslDevice::create();
        setDistribution(m_device, Distribution);
        DeviceManager::instance()->addDevice(m_device);
    }

    void cleanupTestCase()
    {
        futureSynchronizer()->waitForFinished();
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
    }

    void stoppedBridge()
    {
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        WslDeviceFileAccess *bridge = asBridge(access);
        QVERIFY(bridge);
        const FilePath home = m_device->rootPath().withNewPath("/home/user");
        QVERIFY(bridge->exists(home));
        const pid_t launcher = bridgeLauncher();
        QVERIFY(launcher > 0);
        const pid_t stopped = bridgeBelow(launcher);
        QVERIFY(stopped > 0);

        // A program to signal, started while the bridge still answered.
        Process program;
        program.setCommand(CommandLine(m_device->rootPath().withNewPath("/bin/sh"),
                                       {"-c", "echo ready; while :; do sleep 0.05; done"}));
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.rawStdOut().contains("ready"), 20000);
        QVERIFY(program.processId() > 0);

        QCOMPARE(::kill(stopped, SIGSTOP), 0);
        // The signal, sent from a worker as the host sends it there: through the bridge,
        // which does not answer within the time-out, then by the kill road. The program ends.
        QElapsedTimer timer;
        timer.start();
        std::thread([&] {
            controlSignalHandler(m_device, ControlSignal::Interrupt, program.processId());
        }).join();
        const qint64 signalled = timer.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 20000);
        qDebug() << "the signal took" << signalled << "ms, the program ended after" << timer.elapsed() << "ms";
        QVERIFY2(signalled < 10000, qPrintable(QString::number(signalled)));

        // A file call fails at once now, with the reason.
        timer.restart();
        const Result<qint64> size = bridge->fileSize(home.pathAppended(".profile"));
        qDebug() << "the call failed after" << timer.elapsed() << "ms:" << (size ? QString() : size.error());
        QVERIFY(!size);
        QVERIFY2(size.error().contains(QString("The command bridge on \"%1\" did not answer").arg(Distribution)),
                 qPrintable(size.error()));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

        // The stopped bridge is gone, the device let it go, and a new bridge serves.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QString("/proc/%1").arg(stopped)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!asBridge(m_device->devicePrivate()->currentFileAccess()), 10000);
        const std::shared_ptr<DeviceFileAccess> next = fromWorker();
        QVERIFY(asBridge(next));
        QVERIFY(next != access);
        QVERIFY(next->exists(home));
        QCOMPARE(next->fileSize(home).has_value(), true);
    }
};

QTEST_GUILESS_MAIN(tst_WslBridgeStops)
#include "tst_wslbridgestops.moc"
