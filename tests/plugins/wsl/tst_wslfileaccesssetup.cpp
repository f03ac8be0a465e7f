// The device's file access against the wsl.exe stand-in and the real command bridge: the
// fallback at once on the GUI thread, the bridge in place or deployed, retries, resets, the
// generation check, the bridge's exit, and signals through the bridge.
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicefileaccess.h>
#include <plugins/wsl/wslfallbackfileaccess.h>
#include <plugins/wsl/wslwindowsdrivewatcher.h>

#include <host/devices/devicemanager.h>
#include <host/devices/filepathwatcher.h>
#include <host/process/process.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "bridgehelpers.h"
#include "fileaccessconformance.h"
#include "messagerecorder.h"
#include "simulatedwindows.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <filesystem>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;
using namespace std::chrono_literals;
using namespace BridgeHelpers;

namespace {

const QString Distribution = QStringLiteral("Bridgeville");

} // namespace

class tst_WslFileAccessSetup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedWindows> m_windows;
    WslDevice::Ptr m_device;
    // Borrowed from m_device and valid only as long as that device lives, so it is set to null
    // wherever m_device is released.
    WslDevicePrivate *d = nullptr;

    int bridgeStarts() const { return BridgeHelpers::bridgeStarts(*m_windows); }
    // The runs with this argument.
    int callsWith(const QString &argument) const
    {
        int count = 0;
        for (const QStringList &call : m_windows->calls()) {
            if (call.contains(argument))
                ++count;
        }
        return count;
    }
    // The runs with an argument that contains this text.
    int callsContaining(const QString &text) const
    {
        int count = 0;
        for (const QStringList &call : m_windows->calls()) {
            if (std::any_of(call.begin(), call.end(),
                            [&](const QString &argument) { return argument.contains(text); }))
                ++count;
        }
        return count;
    }
    bool retryMarked()
    {
        std::shared_lock lock(d->fileAccessMutex);
        return d->retryBridge && !d->fileAccessCreating;
    }
    std::shared_ptr<DeviceFileAccess> current()
    {
        std::shared_lock lock(d->fileAccessMutex);
        return d->fileAccess;
    }
    std::shared_ptr<DeviceFileAccess> fromWorker()
    {
        std::shared_ptr<DeviceFileAccess> access;
        std::thread([&] { access = m_device->fileAccess(); }).join();
        return access;
    }
    bool waitForSetups()
    {
        return QTest::qWaitFor([this] {
            std::shared_lock lock(d->fileAccessMutex);
            return !d->fileAccessCreating && asBridge(d->fileAccess);
        }, 30000);
    }
    // Installs the bridge on drive C as an installed host has it.
    void useInstalledHost()
    {
        const Result<> installed = installBridgeOnDriveC(*m_windows, Distribution);
        QVERIFY2(installed, qPrintable(installed.error()));
    }
    void useBuildTree() { ICore::setLibexecPath(buildHelperDirectory()); }
    void useEmptyHelperDirectory()
    {
        static QTemporaryDir empty;
        ICore::setLibexecPath(FilePath::fromString(empty.path()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        ICore::setSettingsDirectory(m_settings.path());
        m_windows = std::make_unique<SimulatedWindows>();
        QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
        const Result<> added = m_windows->addDistribution(Distribution);
        QVERIFY2(added, qPrintable(added.error()));
    }

    // Undoes what an earlier test may have left, a different helper directory or different
    // distribution options, before the new device can read either. The recorded calls are cleared
    // last, so that nothing done here enters a test's counts.
    void init()
    {
        useInstalledHost();
        QVERIFY(m_windows->changeDistribution(Distribution, {}));
        m_device = WslDevice::create();
        setDistribution(m_device, Distribution);
        DeviceManager::instance()->addDevice(m_device);
        d = m_device->devicePrivate();
        QVERIFY(m_windows->resetCalls());
    }

    void cleanup()
    {
        // Comes first because a background setup may still be using the device and the simulated
        // Windows.
        futureSynchronizer()->waitForFinished();
        // deletedDeviceIsNotTouched() has already removed and released its device, so there may be
        // none.
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
        d = nullptr;
        QVERIFY(m_windows->setLatency(0));
    }

    void guiThreadGetsFallbackAtOnce()
    {
        const std::shared_ptr<DeviceFileAccess> first = m_device->fileAccess();
        QVERIFY(isFallback(first));
        QCOMPARE(m_device->deviceState(), IDevice::DeviceReadyToUse);
        // A second request while the setup runs starts no second one.
        QVERIFY(isFallback(m_device->fileAccess()));
        QVERIFY(waitForSetups());
        QVERIFY(asBridge(m_device->fileAccess()));
        QCOMPARE(bridgeStarts(), 1);
        QCOMPARE(asBridge(m_device->fileAccess())->road(), WslDeviceFileAccess::Road::InPlace);
        QCOMPARE(asBridge(m_device->fileAccess())->bridgePath().path(),
                 "/mnt/c/" + installedHelperFolderBelowDriveC(*m_windows) + u'/' + bridgeName());
    }

    // The GUI thread never waits for a setup, not even while the bridge starts: it gets the
    // access in use at once, all through a setup that a worker runs.
    void guiThreadDoesNotWaitForASetup()
    {
        QVERIFY(m_windows->setLatency(1500));
        std::atomic_bool setupDone{false};
        std::shared_ptr<DeviceFileAccess> fromSetup;
        std::thread worker([&] {
            fromSetup = m_device->fileAccess();
            setupDone = true;
        });
        // The worker's request starts the setup and waits for it.
        QTRY_VERIFY([this] {
            std::shared_lock lock(d->fileAccessMutex);
            return d->fileAccessCreating;
        }());
        qint64 longest = 0;
        int calls = 0;
        QElapsedTimer timer;
        while (!setupDone.load()) {
            timer.start();
            const std::shared_ptr<DeviceFileAccess> access = m_device->fileAccess();
            longest = std::max(longest, timer.elapsed());
            QVERIFY(access);
            ++calls;
            QTest::qWait(5);
        }
        worker.join();
        qDebug() << calls << "requests on the GUI thread during the setup, the longest took" << longest << "ms";
        QVERIFY(asBridge(fromSetup));
        // A start costs a wsl.exe run of 1.5 s here: a request that waited for it took that long.
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        QVERIFY(calls > 10);
    }

    void workerWaitsForTheSetup_data()
    {
        QTest::addColumn<bool>("helpers");
        QTest::newRow("bridge") << true;
        QTest::newRow("no bridge executable: fallback") << false;
    }
    void workerWaitsForTheSetup()
    {
        QFETCH(bool, helpers);
        if (!helpers)
            useEmptyHelperDirectory();
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        // The two checks together demand exactly one kind of access; an empty pointer fails in
        // both rows.
        QCOMPARE(asBridge(access) != nullptr, helpers);
        QCOMPARE(isFallback(access), !helpers);
        QCOMPARE(m_device->deviceState(), IDevice::DeviceReadyToUse);
        // The count of 1 shows that the fallback came from a setup that ran and failed. A request
        // that had returned the fallback without waiting could still find 0 here.
        QCOMPARE(d->bridgeFailures, helpers ? 0 : 1);
    }

    // One run each for the automount root, the architecture, the environment and the bridge's
    // start; a deployment adds its copy, and reads the architecture no second time.
    void twoRequestsStartOneSetup_data()
    {
        QTest::addColumn<bool>("deployed");
        QTest::newRow("in place") << false;
        QTest::newRow("deployed") << true;
    }
    void twoRequestsStartOneSetup()
    {
        QFETCH(bool, deployed);
        if (deployed)
            useBuildTree();
        // Slows the wsl.exe runs down, so that the second request arrives while the first one's
        // setup is still at work.
        QVERIFY(m_windows->setLatency(200));
        std::shared_ptr<DeviceFileAccess> a, b;
        std::thread one([&] { a = m_device->fileAccess(); });
        std::thread two([&] { b = m_device->fileAccess(); });
        one.join();
        two.join();
        QVERIFY(waitForSetups());
        QCOMPARE(bridgeStarts(), 1);
        QCOMPARE(asBridge(current())->road(),
                 deployed ? WslDeviceFileAccess::Road::Deployed : WslDeviceFileAccess::Road::InPlace);
        QCOMPARE(callsContaining("exec env"), 1);
        QCOMPARE(callsContaining("uname -m"), 1);
        QCOMPARE(callsContaining("/etc/wsl.conf"), 1);
        QCOMPARE(callsContaining("mktemp"), deployed ? 1 : 0);
        // The total catches runs that the lines above do not name: environment, architecture,
        // automount root and bridge start make 4, and the copy of a deployment makes 5.
        QCOMPARE(m_windows->callCount(), deployed ? 5 : 4);
    }

    // Five seconds after a failure a request starts a setup, four seconds after it none does;
    // after the third failure in a row none until the settings are applied.
    void failedStartIsRetried()
    {
        useEmptyHelperDirectory();
        QVERIFY(isFallback(fromWorker()));
        // Without a bridge executable there is no bridge start to count, so reading the
        // environment stands for one attempt.
        QCOMPARE(callsWith("exec env"), 1);
        // The first failure happened before the loop. With failure at 1, the request after 4 s
        // leaves the count at 1, and the one after 5.2 s raises it to 2. With failure at 3, the
        // request after 5.2 s leaves it at 3, because the device has given up.
        for (int failure = 1; failure <= 3; ++failure) {
            QCOMPARE(d->bridgeFailures, failure);
            QTest::qWait(4000);
            QVERIFY(isFallback(fromWorker()));
            QCOMPARE(callsWith("exec env"), failure);
            QTest::qWait(1200);
            QVERIFY(isFallback(fromWorker()));
            QCOMPARE(callsWith("exec env"), failure < 3 ? failure + 1 : 3);
        }
        QCOMPARE(d->bridgeFailures, 3);
        QVERIFY(!d->retryBridge);
        // The bridge has to be back before the reset allows a new attempt; the other way round, a
        // request in between would fail and be counted again.
        useInstalledHost();
        m_device->resetCaches();
        QVERIFY(asBridge(fromWorker()));
        QCOMPARE(d->bridgeFailures, 0);
    }

    void unreachableBridgeIsDeployed()
    {
        useBuildTree();
        // The recorder has to exist before the request, since the warning is given during the
        // setup.
        MessageRecorder messages;
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        WslDeviceFileAccess *bridge = asBridge(access);
        QVERIFY(bridge);
        QCOMPARE(bridge->road(), WslDeviceFileAccess::Road::Deployed);
        QCOMPARE(bridge->bridgePath().path(), "/home/user/.cache/tarnix/" + bridgeName());
        QVERIFY(messages.texts("tarnix").join(u'\n').contains(QString("The distribution \"%1\" cannot reach \"%2\".")
                                      .arg(Distribution, buildHelperDirectory()
                                                             .pathAppended(bridgeName())
                                                             .toUserOutput())));
        // The attempt in place is abandoned before a bridge is started, so the deployed one is the
        // only start.
        QCOMPARE(bridgeStarts(), 1);
    }

    void applyDuringSetupThrowsItsBridgeAway()
    {
        // The delay keeps the background setup running until resetCaches() is called below, which
        // is the overlap this test is about.
        QVERIFY(m_windows->setLatency(300));
        QVERIFY(isFallback(m_device->fileAccess()));
        const int generation = d->fileAccessGeneration;
        m_device->resetCaches();
        QCOMPARE(d->fileAccessGeneration, generation + 1);
        // The setup's bridge is never handed out; a retry is due at once.
        QTRY_VERIFY_WITH_TIMEOUT(retryMarked(), 30000);
        QVERIFY(!asBridge(current()));
        // The discarded setup did start a bridge, which makes 1; the next request has to start its
        // own, which makes 2.
        QCOMPARE(bridgeStarts(), 1);
        QVERIFY(asBridge(fromWorker()));
        QCOMPARE(bridgeStarts(), 2);
    }

    // A setup that overlapped a reset finds a working bridge of the new generation: it leaves
    // it alone instead of marking a retry that would replace it.
    void olderSetupKeepsCurrentBridge()
    {
        const std::shared_ptr<DeviceFileAccess> bridge = fromWorker();
        QVERIFY(asBridge(bridge));
        // Passing the current generation minus one imitates a setup that began before a reset and
        // finishes after it, with no need to hit that moment by timing.
        std::thread([&] { d->setupFileAccess(d->fileAccessGeneration - 1); }).join();
        QCOMPARE(current(), bridge);
        QVERIFY(!d->retryBridge);
        QCOMPARE(m_device->fileAccess(), bridge);
        // The late setup started a bridge of its own, the second one, and let it go in favour of
        // the current one.
        QCOMPARE(bridgeStarts(), 2);
    }

    void killedBridgeResetsTheDevice()
    {
        // Held to the end of the test: it keeps the raw pointer below valid, and no new access can
        // get the same address, so comparing next with access means something.
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        WslDeviceFileAccess *bridge = asBridge(access);
        QVERIFY(bridge);
        const qint64 pid = bridge->bridgePid();
        QVERIFY(pid > 0);
        const Result<> killed = killBridgeInDistribution(*m_windows, Distribution, pid);
        QVERIFY2(killed, qPrintable(killed.error()));
        // Runs the event loop until the news of the exit has reached the device. By then the dead
        // access must be gone too, not just marked.
        QTRY_COMPARE(m_device->deviceState(), IDevice::DeviceDisconnected);
        QVERIFY(!current());
        const std::shared_ptr<DeviceFileAccess> next = fromWorker();
        QVERIFY(asBridge(next));
        QVERIFY(next != access);
        // The serial number tells the bridges apart where a pid might not, since pids can be used
        // again.
        QVERIFY(asBridge(next)->serial() != bridge->serial());
        QCOMPARE(bridgeStarts(), 2);
    }

    // The exit of a bridge that the device already let go resets nothing.
    void droppedBridgeExitDoesNotReset()
    {
        const std::shared_ptr<DeviceFileAccess> old = fromWorker();
        QVERIFY(asBridge(old));
        m_device->resetCaches();
        const std::shared_ptr<DeviceFileAccess> next = fromWorker();
        QVERIFY(asBridge(next));
        // The old bridge still runs after the reset because this test holds its access, so there
        // is a process left to kill.
        const qint64 pid = asBridge(old)->bridgePid();
        const Result<> killed = killBridgeInDistribution(*m_windows, Distribution, pid);
        QVERIFY2(killed, qPrintable(killed.error()));
        QTRY_VERIFY(!asBridge(old)->isRunning());
        // That nothing happens can only be seen by waiting: this gives a wrong reset time to get
        // through the event loop before the checks.
        QTest::qWait(300);
        QCOMPARE(current(), next);
        QCOMPARE(m_device->deviceState(), IDevice::DeviceReadyToUse);
    }

    void deletedDeviceIsNotTouched()
    {
        // Both handlers are made while the device lives, and neither may use it once it has gone.
        // The first leaves its work in the event queue before the removal, the second is called
        // after it. There is nothing to compare at the end: the test passes if delivering the
        // events does no harm.
        const std::function<void()> posted = d->bridgeExitHandler();
        const std::function<void()> late = d->bridgeExitHandler();
        posted(); // queued while the device lives
        DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
        d = nullptr;
        late(); // after it went
        // Delivers what posted() queued, now that its device no longer exists.
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }

    // A root other than /mnt found after the first mapping resets the file access once; the
    // device then keeps one bridge.
    void otherAutomountRootSettles()
    {
        SimulatedWindows::DistributionOptions options;
        options.wslConf = "[automount]\nroot = /windir/\n";
        QVERIFY(m_windows->changeDistribution(Distribution, options));
        std::vector<std::shared_ptr<DeviceFileAccess>> held; // as the host holds them
        held.push_back(m_device->fileAccess());
        QTRY_VERIFY_WITH_TIMEOUT((held.push_back(m_device->fileAccess()), asBridge(held.back())), 30000);
        const int starts = bridgeStarts();
        QTest::qWait(2000);
        held.push_back(m_device->fileAccess());
        QVERIFY(asBridge(held.back()));
        QCOMPARE(bridgeStarts(), starts);
        QVERIFY2(starts <= 2, qPrintable(QString::number(starts)));
        QCOMPARE(asBridge(held.back())->bridgePath().path(),
                 "/windir/c/" + installedHelperFolderBelowDriveC(*m_windows) + u'/' + bridgeName());
    }

    // A worker's setup reads the root itself and sets the bridge up from it; the reset that the
    // read asked for comes later, through the GUI thread's events, and lets that bridge be.
    void bridgeFromTheNewRootOutlivesItsReset()
    {
        SimulatedWindows::DistributionOptions options;
        options.wslConf = "[automount]\nroot = /windir/\n";
        QVERIFY(m_windows->changeDistribution(Distribution, options));
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        QVERIFY2(asBridge(access), qPrintable(d->fileAccessDescription()));
        QCOMPARE(asBridge(access)->bridgePath().path(),
                 "/windir/c/" + installedHelperFolderBelowDriveC(*m_windows) + u'/' + bridgeName());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(current(), access);
        QVERIFY(asBridge(access)->isRunning());
        QCOMPARE(fromWorker(), access);
        QCOMPARE(bridgeStarts(), 1);
    }

    void unreadableEnvironment()
    {
        // The environment is read as the device's user, the architecture is not.
        m_device->userName.setValue("nobody-is-called-so");
        m_device->resetCaches();
        MessageRecorder messages;
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        QVERIFY(isFallback(access));
        // The setup stops at the environment, before it gets to starting a bridge.
        QCOMPARE(bridgeStarts(), 0);
        QCOMPARE(d->bridgeFailures, 1);
        QVERIFY(messages.texts("tarnix").join(u'\n').contains(
            "Failed to start the command bridge: Could not read the environment"));
        QVERIFY(messages.texts("tarnix").join(u'\n').contains(", falling back to slow direct access"));
    }

    // Every program fails for a user that the distribution does not have: the device's state
    // says so, as the read of the environment found it, until the settings change.
    void unknownUser()
    {
        m_device->userName.setValue("nosuch");
        QVERIFY(isFallback(fromWorker()));
        QTRY_COMPARE(m_device->deviceStateToString(),
                     QString("The user \"nosuch\" does not exist in %1.").arg(Distribution));
        m_device->userName.setValue(QString());
        d->onSettingsApplied();
        QCOMPARE(m_device->deviceStateToString(), QString("Ready (waiting for access to the distribution...)"));
        QVERIFY(asBridge(fromWorker()));
        QVERIFY(d->userProblem().isEmpty());
    }

    void signalsGoThroughTheBridge_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("interrupt") << false;
        QTest::newRow("kill") << true;
    }
    void signalsGoThroughTheBridge()
    {
        QFETCH(bool, kill);
        // The bridge has to be up before the process starts; with the fallback in use the signal
        // would have no bridge to go through.
        QVERIFY(asBridge(fromWorker()));
        Process process;
        process.setCommand(CommandLine(m_device->rootPath().withNewPath("/bin/sleep"), {"60"}));
        process.start();
        QVERIFY(process.waitForStarted(30s));
        // Being started is not enough: the signal needs the pid, which may become known later.
        QTRY_VERIFY(process.processId() > 0);
        // Cleared after the start, so that from here on just the runs caused by the signal would
        // be recorded.
        QVERIFY(m_windows->resetCalls());
        if (kill)
            process.kill();
        else
            process.interrupt();
        QVERIFY(process.waitForFinished(30s));
        QCOMPARE(callsWith("kill"), 0);
        // Covers a signal sent by a wsl.exe run in some form other than the bare argument "kill",
        // which the line above would not notice.
        QCOMPARE(m_windows->callCount(), 0);
    }

    void conformanceOnFallback_data() { FileAccessConformance::addRows(); }
    void conformanceOnFallback()
    {
        QFETCH(QString, row);
        // The direct request below returns the fallback in any case; without a bridge executable
        // the setup it starts in the background cannot bring up a bridge beside it either.
        useEmptyHelperDirectory();
        const std::shared_ptr<DeviceFileAccess> access = m_device->fileAccess();
        QVERIFY(isFallback(access));
        checkConformance(row, access);
    }

    void conformanceOnBridge_data() { FileAccessConformance::addRows(); }
    void conformanceOnBridge()
    {
        QFETCH(QString, row);
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        QVERIFY(asBridge(access));
        checkConformance(row, access);
    }

    // Changes that Windows programs make on a drive never reach a watcher inside the
    // distribution, so such a path is watched on the Windows side; the distribution's own files
    // through the bridge. The simulated drives would deliver both, so the road is checked too.
    void watchRoads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onWindowsSide");
        // ROOT/ is the device's automount root, which earlier tests may have changed; OWN the
        // simulated Windows' own folder on drive C.
        QTest::newRow("a folder on drive C") << "ROOT/c/OWN/watched-work" << true;
        QTest::newRow("drive C itself") << "ROOT/c" << true;
        QTest::newRow("the distribution's own files") << "/home/user/watched" << false;
        QTest::newRow("beside the mount root, not a drive") << "ROOT/cc-watched" << false;
    }
    void watchRoads()
    {
        QFETCH(QString, path);
        QFETCH(bool, onWindowsSide);
        const std::shared_ptr<DeviceFileAccess> access = fromWorker();
        WslDeviceFileAccess *bridge = asBridge(access);
        QVERIFY(bridge);
        QString root = d->mountRoot();
        if (root.endsWith(u'/'))
            root.chop(1);
        const QString drivePrefix = root + "/c";
        path.replace("ROOT", root).replace("OWN", m_windows->ownFolder().mid(3));
        const QString hostFolder = m_windows->distributionRoot(Distribution) + path;
        if (onWindowsSide) {
            QVERIFY(m_windows->writeWindowsFile(
                "C:" + path.mid(drivePrefix.size()) + "/before", "x"));
        } else {
            QVERIFY(QDir().mkpath(hostFolder));
        }
        const FilePath watched = m_device->rootPath().withNewPath(path);
        Result<std::unique_ptr<FilePathWatcher>> watcher = bridge->watch(watched);
        QVERIFY2(watcher, qPrintable(watcher.error()));
        QCOMPARE(dynamic_cast<WslWindowsDriveWatcher *>(watcher->get()) != nullptr, onWindowsSide);
        QCOMPARE((*watcher)->path(), watched);
        QSignalSpy spy(watcher->get(), &FilePathWatcher::pathChanged);
        // A new file, written on the Windows side for a drive, inside the distribution else.
        if (onWindowsSide) {
            QVERIFY(m_windows->writeWindowsFile(
                "C:" + path.mid(drivePrefix.size()) + "/new-file", "written by Windows"));
        } else {
            QFile file(hostFolder + "/new-file");
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
        const FilePath changed = spy.first().first().value<FilePath>();
        QVERIFY2(changed == watched || changed.parentDir() == watched,
                 qPrintable(changed.toUserOutput()));
    }

private:
    void checkConformance(const QString &row, const std::shared_ptr<DeviceFileAccess> &access)
    {
        FileAccessConformance::Setup setup;
        setup.access = access.get();
        const QString base = "/home/user/conformance-" + QString::number(++m_conformanceRuns);
        setup.root = m_device->rootPath().withNewPath(base);
        QVERIFY(access->createDirectory(setup.root));
        setup.userName = "user";
        const QString hostRoot = m_windows->distributionRoot(Distribution);
        setup.makeHardLink = [hostRoot](const FilePath &existing, const FilePath &link) {
            std::error_code error;
            std::filesystem::create_hard_link(QFile::encodeName(hostRoot + existing.path()).toStdString(),
                                              QFile::encodeName(hostRoot + link.path()).toStdString(),
                                              error);
            return !error;
        };
        const QString found = FileAccessConformance::run(row, setup);
        if (found.startsWith("SKIP: "))
            QSKIP(qPrintable(found.mid(6)));
        QVERIFY2(found.isEmpty(), qPrintable(found));
    }
    int m_conformanceRuns = 0;
};

QTEST_GUILESS_MAIN(tst_WslFileAccessSetup)
#include "tst_wslfileaccesssetup.moc"
