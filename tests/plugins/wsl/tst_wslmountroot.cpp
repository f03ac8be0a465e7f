// The automount root and the architecture of a device, read from simulated distributions
// through the real wsl.exe stand-in.
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"

#include "deadlockguard.h"
#include "tarnixprogram.h"

#include "host/devices/devicefileaccess.h"
#include "host/devices/devicemanager.h"
#include "host/paths/fsengine.h"
#include "host/threads/futuresynchronizer.h"
#include "host/plugins/hostcommands.h"
#include "host/settings/icore.h"

#include "simulatedwindows.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Checks how a WSL device finds its automount root and architecture, and what it resets when the
// root turns out to differ from the default below. Most tests add a simulated distribution, wrap a
// device for it in a DeviceProbe, clear the record of wsl.exe calls and then ask from the main
// thread or from a std::thread. The main thread gets the default at once while a pool thread
// reads; a worker reads for itself. Answers, calls, resets and captured warnings are then
// compared. Results of a background read arrive through the event loop, so they must be waited for
// before they are checked.
static const QString defaultRoot = QStringLiteral("/mnt");

// The warnings of the device's logging category; everything else goes on to QTest.
static QMutex warningsMutex;
// Guarded by warningsMutex, as warnings may come from a worker as well as from the main thread.
static QStringList deviceWarnings;
// Set when initTestCase() installs the capture, and put back by cleanupTestCase().
static QtMessageHandler previousHandler = nullptr;
// Called for every device warning, outside warningsMutex; set only while no warning is due.
static std::function<void()> whileWarning;

// Keeps the device's warnings for the tests to compare and hides them from the test output. Other
// message types of the same category are passed on.
static void captureDeviceWarnings(QtMsgType type, const QMessageLogContext &context,
                                  const QString &message)
{
    if (type == QtWarningMsg && context.category
        && qstrcmp(context.category, "tarnix.wsl.device") == 0) {
        {
            // The inner block ends the lock before whileWarning runs. QMutex is not recursive, so
            // a callback that caused another device warning would otherwise block on it.
            QMutexLocker lock(&warningsMutex);
            deviceWarnings << message;
        }
        if (whileWarning)
            whileWarning();
        return;
    }
    previousHandler(type, context, message);
}

static SimulatedDistributionOptions withWslConf(const QString &text)
{
    SimulatedDistributionOptions options;
    options.wslConf = text;
    return options;
}

// Returns the warnings since the last call and empties the list in one locked step, so a warning
// is never reported twice.
static QStringList takeDeviceWarnings()
{
    QMutexLocker lock(&warningsMutex);
    return std::exchange(deviceWarnings, {});
}

// Hands out the environment "READ=<n>" for the n-th read, so that a test sees whether the
// device's cached system environment was dropped.
class CountingFileAccess : public DeviceFileAccess
{
public:
    // The counter is shared with the probe and outlives a single file access: a new one made after
    // a reset goes on counting where the last one stopped.
    explicit CountingFileAccess(std::shared_ptr<std::atomic<int>> reads) : m_reads(std::move(reads))
    { }

    Result<Environment> deviceEnvironment() const override
    {
        Environment environment(OsTypeLinux);
        // Incremented first, so the first read gives READ=1. While the device keeps its cache the
        // value stays 1; the first read after a reset gives READ=2.
        environment.set("READ", QString::number(++*m_reads));
        return environment;
    }

private:
    std::shared_ptr<std::atomic<int>> m_reads;
};

// A registered device of one distribution, ready to use, with a cached system environment and
// cached file information, so that a reset shows in the host's own state.
class DeviceProbe
{
public:
    explicit DeviceProbe(const QString &distribution)
        : device(WslDevice::create()),
          cachedOnDevice(FilePath::fromParts(u"wsl", distribution, u"/etc/hostname")),
          cachedLocal(FilePath::fromString(QStringLiteral("/tmp/tarnix-cached")))
    {
        setDistribution(device, distribution);
        // Commands for the automount root and the architecture must not run as this user.
        device->userName.setValue(QStringLiteral("nosuchuser"));
        // The factory holds its own reference to the counter instead of the probe's address, so it
        // stays usable should the device outlive the probe.
        const auto reads = environmentReads;
        device->setFileAccessFactory(
            [reads] { return std::make_shared<CountingFileAccess>(reads); });
        DeviceManager::instance()->addDevice(device);
        // Set before the connection below is made, so the probe's own change is not among the
        // recorded states.
        device->setDeviceState(IDevice::DeviceReadyToUse);
        // Direct: the thread that changes the state is part of what is observed.
        QObject::connect(
            DeviceManager::instance(), &DeviceManager::deviceStateChanged, &receiver,
            [this](Id id) {
                if (id != device->id())
                    return;
                QMutexLocker lock(&signalMutex);
                statesSignalled << device->deviceState();
                stateThreads << QThread::currentThread();
            },
            Qt::DirectConnection);
        FSEngine::cacheFileInfo(cachedOnDevice, FilePathInfo {FilePathInfo::File, false, 10, {}, {}, 1});
        // A path outside the device: its entry shows that a reset empties the whole file
        // information cache, not only the device's part.
        FSEngine::cacheFileInfo(cachedLocal, FilePathInfo {FilePathInfo::File, false, 20, {}, {}, 1});
        // This first request fills the device's cache with READ=1, the value later requests are
        // compared with.
        startEnvironment = device->systemEnvironment().value("READ");
        // Taken last, so that resets() counts only what happens after the set-up.
        startGeneration = d()->fileAccessGeneration;
    }

    // Background reads end first, then their queued continuations run, and only then is the device
    // removed. In another order a continuation could still arrive for a device that is already
    // gone from the manager.
    ~DeviceProbe()
    {
        waitForBackgroundWork();
        QCoreApplication::processEvents();
        DeviceManager::instance()->removeDevice(device->id());
    }

    WslDevicePrivate *d() const { return device->devicePrivate(); }

    // Returns a copy made under the lock, so the fields belong together even while another thread
    // is reading the root.
    MountRootState mountRootState() const
    {
        std::unique_lock lock(d()->mountRootMutex);
        return d()->mountRootState;
    }

    bool isDetecting() const { return mountRootState().detecting; }

    // Waits for the background read and for its continuation on this thread.
    bool waitForRead() const
    {
        // Waiting for the pool thread is not enough: the detecting flag is cleared by a call
        // queued to this thread, which runs only when events are processed.
        waitForBackgroundWork();
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (isDetecting() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // False when the 30 seconds ran out, which lets the caller fail instead of hanging.
        return !isDetecting();
    }

    int resets() const { return d()->fileAccessGeneration - startGeneration; }
    // Asking is itself what triggers a new read when the cache was dropped. With the cache intact
    // the device answers with the old value and this returns false.
    bool environmentReadAgain() const
    {
        return device->systemEnvironment().value("READ") != startEnvironment;
    }
    bool fileInfoCacheDropped() const
    {
        return !FSEngine::cachedFileInfo(cachedOnDevice) && !FSEngine::cachedFileInfo(cachedLocal);
    }

    WslDevice::Ptr device;
    std::shared_ptr<std::atomic<int>> environmentReads = std::make_shared<std::atomic<int>>(0);
    FilePath cachedOnDevice;
    FilePath cachedLocal;
    QString startEnvironment;
    int startGeneration = 0;
    // Context object of the connection; its destruction ends the connection, so the handler cannot
    // run on a destroyed probe.
    QObject receiver;
    QMutex signalMutex;
    QList<IDevice::DeviceState> statesSignalled;
    // Parallel to statesSignalled: the thread on which the state of the same index was signalled.
    QList<QThread *> stateThreads;
};

class tst_WslMountRoot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void guiThreadReadsInBackground_data();
    void guiThreadReadsInBackground();
    void settingWinsAndRunsNothing();
    void failuresGiveUp_data();
    void failuresGiveUp();
    void failureWarnedUnlocked();
    void workerReadsWhileOthersGetDefault();
    void appliedSettingsReadAgain();
    void lastReferenceDroppedOnWorker();
    void noSecondReadBesideOne();

    void architecture_data();
    void architecture();
    void architectureCachedUntilApplied();

    void hostCommandInfo();

private:
    // Logs the reason for a failure, which a bare QVERIFY on the result would not show.
    bool addDistribution(const QString &name, const SimulatedDistributionOptions &options = {});

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
};

bool tst_WslMountRoot::addDistribution(const QString &name,
                                       const SimulatedDistributionOptions &options)
{
    const Result<> added = m_windows->addDistribution(name, options);
    if (!added)
        qWarning("%s", qPrintable(added.error()));
    return bool(added);
}

void tst_WslMountRoot::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Keeps the host code that runs inside this test process away from the user's own settings.
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    previousHandler = qInstallMessageHandler(captureDeviceWarnings);
}

void tst_WslMountRoot::init()
{
    QVERIFY(m_windows->setLatency(0));
    // Drops what an earlier test left behind, for example one that stopped at a failed check.
    takeDeviceWarnings();
}

void tst_WslMountRoot::cleanupTestCase()
{
    // Reads still running could log through the capture, so they end before the handler is taken
    // away.
    futureSynchronizer()->waitForFinished();
    qInstallMessageHandler(previousHandler);
}

void tst_WslMountRoot::guiThreadReadsInBackground_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QString>("wslConf");
    QTest::addColumn<QString>("root");
    // True only where the root found differs from the default: until then paths were mapped by the
    // default, and whatever was cached on that basis is stale.
    QTest::addColumn<bool>("reset");

    // The closing slash is dropped: "/windir/" becomes "/windir".
    QTest::newRow("root with trailing slash")
        << "WinDir" << true << "[automount]\nroot = /windir/\n"
        << "/windir" << true;
    // Section and key are matched regardless of case, and indentation, quotes and the carriage
    // return must not end up in the root.
    QTest::newRow("root in quotes, Windows line ends")
        << "Quoted" << true << "[AutoMount]\r\n  Root = \"/win/\"\r\n"
        << "/win" << true;
    QTest::newRow("root names /mnt") << "NamesMnt" << true << "[automount]\nroot = /mnt/\n"
                                     << defaultRoot << false;
    // The root key counts only in the automount section; the one under network is ignored.
    QTest::newRow("file names no root")
        << "NoRoot" << true << "[automount]\nenabled = true\n[network]\nroot = /x\n"
        << defaultRoot << false;
    // A missing file is an answer, not a failure: the default holds, no attempt is used up and no
    // warning is written.
    QTest::newRow("no file") << "NoFile" << false << QString() << defaultRoot << false;
}

void tst_WslMountRoot::guiThreadReadsInBackground()
{
    QFETCH(QString, distribution);
    QFETCH(bool, hasFile);
    QFETCH(QString, wslConf);
    QFETCH(QString, root);
    QFETCH(bool, reset);

    QVERIFY(addDistribution(distribution, withWslConf(wslConf)));
    // The simulated distribution comes with the file, even for an empty text, so this case has to
    // delete it.
    if (!hasFile)
        QVERIFY(QFile::remove(m_windows->distributionRoot(distribution) + "/etc/wsl.conf"));
    DeviceProbe probe(distribution);
    QCOMPARE(probe.startEnvironment, QStringLiteral("1"));
    // Cleared after the probe is set up, so the counts below cover only what mountRoot() starts.
    QVERIFY(m_windows->resetCalls());

    // The answer comes before the read has delivered anything.
    QCOMPARE(probe.d()->mountRoot(), defaultRoot);
    // The outcome is taken over on this thread, which has processed no events since the call. The
    // read therefore still counts as under way, however fast it was.
    MountRootState state = probe.mountRootState();
    QVERIFY(state.detecting);
    QVERIFY(state.root.isEmpty());
    QCOMPARE(probe.d()->mountRoot(), defaultRoot); // no second read while one is under way

    QVERIFY(probe.waitForRead());
    QCOMPARE(probe.d()->mountRoot(), root);
    state = probe.mountRootState();
    QCOMPARE(state.root, root);
    // A successful read leaves all three attempts in place.
    QCOMPARE(state.attemptsLeft, 3);
    QCOMPARE(m_windows->callCount(), 1);
    // The device has a user that does not exist in the distribution; the read must go without it,
    // or it would depend on that setting.
    QVERIFY(!m_windows->calls().constFirst().contains("--user"));

    if (reset) {
        QCOMPARE(probe.resets(), 1);
        // The reset takes the device out of the ready state exactly once.
        QCOMPARE(probe.statesSignalled, QList {IDevice::DeviceDisconnected});
        QCOMPARE(probe.device->deviceStateToString(),
                 QStringLiteral("Ready (waiting for access to the distribution...)"));
        QVERIFY(probe.environmentReadAgain());
        QVERIFY(probe.fileInfoCacheDropped());
    } else {
        QCOMPARE(probe.resets(), 0);
        QVERIFY(probe.statesSignalled.isEmpty());
        QCOMPARE(probe.device->deviceState(), IDevice::DeviceReadyToUse);
        QVERIFY(!probe.environmentReadAgain());
        QVERIFY(FSEngine::cachedFileInfo(probe.cachedOnDevice));
        QVERIFY(FSEngine::cachedFileInfo(probe.cachedLocal));
    }

    // Known now: later calls on any thread run nothing and reset nothing.
    QString fromWorker;
    // A thread of its own, because a worker that found no known root would read it itself and
    // raise the call count.
    std::thread worker([&] { fromWorker = probe.d()->mountRoot(); });
    worker.join();
    QCOMPARE(fromWorker, root);
    QCOMPARE(probe.d()->mountRoot(), root);
    // A reset posted by the worker would be waiting in the queue; delivering it makes it visible
    // to the count below.
    QCoreApplication::processEvents();
    QCOMPARE(m_windows->callCount(), 1);
    QCOMPARE(probe.resets(), reset ? 1 : 0);
    QVERIFY(takeDeviceWarnings().isEmpty());
}

void tst_WslMountRoot::settingWinsAndRunsNothing()
{
    QVERIFY(addDistribution("Setting", withWslConf("[automount]\nroot = /windir/\n")));
    DeviceProbe probe("Setting");
    // Differs from the root in the file, so the answer tells which one was used. The closing slash
    // is dropped here too.
    probe.device->mountRootSetting.setValue("/drives/");
    QVERIFY(m_windows->resetCalls());

    QCOMPARE(probe.d()->mountRoot(), QStringLiteral("/drives"));
    QString fromWorker;
    std::thread worker([&] { fromWorker = probe.d()->mountRoot(); });
    worker.join();
    QCOMPARE(fromWorker, QStringLiteral("/drives"));
    // The drive letter becomes a lower-case directory below the root: C:\x turns into /drives/c/x.
    QCOMPARE(probe.device->toDistributionPath(FilePath::fromUserInput("C:\\x")),
             FilePath::fromParts(u"wsl", u"Setting", u"/drives/c/x"));

    // A background read started by mistake might not have reached wsl.exe yet; only after this
    // wait does a count of 0 mean anything.
    waitForBackgroundWork();
    QCoreApplication::processEvents();
    QCOMPARE(m_windows->callCount(), 0);
    QVERIFY(!probe.isDetecting());
    // The setting is not copied into the record, which stays reserved for what was read.
    QVERIFY(probe.mountRootState().root.isEmpty());
    QCOMPARE(probe.resets(), 0);
}

void tst_WslMountRoot::failuresGiveUp_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("GUI thread") << false;
    QTest::newRow("worker thread") << true;
}

void tst_WslMountRoot::failuresGiveUp()
{
    QFETCH(bool, onWorker);

    // A device whose distribution is not installed: every read fails in wsl.exe.
    const QString name = QStringLiteral("NotInstalled");
    // Read directly, without a device, to get the exact error text that the device's warning must
    // contain.
    const Result<QString> failure = readMountRoot(name);
    QVERIFY(!failure);
    QVERIFY2(failure.error().contains("There is no distribution with the supplied name."),
             qPrintable(failure.error()));
    const QString warning
        = "Could not read the automount root of NotInstalled : " + failure.error();

    DeviceProbe probe(name);
    QVERIFY(m_windows->resetCalls());
    // The direct read and the probe's set-up may have left traces; both records start empty from
    // here.
    takeDeviceWarnings();

    // Asks for the root and returns when the read that this started is over. A worker reads before
    // it answers, so joining it is enough; on the main thread the background read must be waited
    // for.
    const auto askOnce = [&] {
        QString answer;
        if (onWorker) {
            std::thread worker([&] { answer = probe.d()->mountRoot(); });
            worker.join();
        } else {
            answer = probe.d()->mountRoot();
            // QVERIFY cannot be used in a lambda that returns a value, so a text that is no root
            // makes the caller's comparison fail.
            if (!probe.waitForRead())
                return QStringLiteral("(the read did not end)");
        }
        return answer;
    };

    // The second round shows that apply() grants new attempts. Its second attempt, for example,
    // expects 1 * 3 + 2 = 5 calls and 3 - 2 = 1 attempt left.
    for (int round = 0; round < 2; ++round) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QCOMPARE(askOnce(), defaultRoot);
            QCOMPARE(probe.mountRootState().attemptsLeft, 3 - attempt);
            QCOMPARE(m_windows->callCount(), round * 3 + attempt);
            QCOMPARE(takeDeviceWarnings(), QStringList {warning});
        }
        // Given up: nothing is read any more, nothing is logged.
        QCOMPARE(askOnce(), defaultRoot);
        // Asked once more because the answer above might have started a read whose call would show
        // only now.
        QCOMPARE(probe.d()->mountRoot(), defaultRoot);
        QCOMPARE(m_windows->callCount(), round * 3 + 3);
        QVERIFY(takeDeviceWarnings().isEmpty());
        QVERIFY(!probe.isDetecting());

        // Applying the settings allows three more.
        probe.device->apply();
        QCOMPARE(probe.mountRootState().attemptsLeft, 3);
    }
    // Queued resets are delivered first, so that one caused by a failure would be counted as well.
    QCoreApplication::processEvents();
    QCOMPARE(probe.resets(), 2); // the two applies; the failures reset nothing
}

// The warning of a failed read is written with the mount-root lock released: a message handler
// may ask the device again.
void tst_WslMountRoot::failureWarnedUnlocked()
{
    // Kept when the handler deadlocks: the blocked threads still use it.
    auto probe = std::make_unique<DeviceProbe>(QStringLiteral("NotInstalled"));
    takeDeviceWarnings();
    WslDevicePrivate *const d = probe->d();
    // -1 is no possible number of attempts, so it shows whether the handler ran at all.
    std::atomic<int> attemptsSeenByHandler = -1;
    // The handler waits for a thread that reads the state (the same thread taking the lock
    // again would be refused by the system and abort instead of failing).
    whileWarning = [&] {
        std::thread reader([&] {
            std::shared_lock lock(d->mountRootMutex);
            attemptsSeenByHandler = d->mountRootState.attemptsLeft;
        });
        reader.join();
    };

    QString answer;
    // The guard gives up after 20 seconds, which turns a deadlock into a failed check instead of a
    // test that never ends.
    const bool finished
        = finishesWithin([&] { answer = d->mountRoot(); }, std::chrono::seconds(20));
    if (!finished)
        probe.release();
    QVERIFY2(finished, "The warning's message handler deadlocked on the mount-root lock.");
    // The callback refers to local variables of this function and must be gone before they are.
    whileWarning = nullptr;
    QCOMPARE(answer, defaultRoot);
    // One of three attempts is already used up when the warning is written: the record is updated
    // first, then the lock is released, then the message goes out.
    QCOMPARE(attemptsSeenByHandler.load(), 2);
    QCOMPARE(takeDeviceWarnings().size(), 1);
}

void tst_WslMountRoot::workerReadsWhileOthersGetDefault()
{
    QVERIFY(addDistribution("Concurrent", withWslConf("[automount]\nroot = /windir/\n")));
    DeviceProbe probe("Concurrent");
    QVERIFY(m_windows->resetCalls());
    // Holds the read open for 1.5 seconds, long enough for the other calls to arrive while it is
    // under way.
    QVERIFY(m_windows->setLatency(1500));

    std::atomic<bool> readerDone = false;
    QString readerAnswer;
    std::thread reader([&] {
        readerAnswer = probe.d()->mountRoot();
        readerDone = true;
    });
    // Also ends when the reader is done, so that a read too quick to be noticed fails at the next
    // check without the full wait.
    QTRY_VERIFY_WITH_TIMEOUT(probe.isDetecting() || readerDone, 10000);
    QVERIFY(!readerDone);

    QString otherAnswer;
    // Starts as true, the failing value, so the check means something only if the other thread has
    // really set it.
    bool readerDoneWhenOtherAnswered = true;
    std::thread other([&] {
        otherAnswer = probe.d()->mountRoot();
        // Noted at the moment of the answer; checked after the join, the reader might have
        // finished in the meantime.
        readerDoneWhenOtherAnswered = readerDone;
    });
    other.join();
    QCOMPARE(otherAnswer, defaultRoot);
    QVERIFY(!readerDoneWhenOtherAnswered);
    QCOMPARE(probe.d()->mountRoot(), defaultRoot); // the GUI thread starts no read of its own

    reader.join();
    QCOMPARE(readerAnswer, QStringLiteral("/windir"));
    // Three threads asked, but only the reader ran wsl.exe.
    QCOMPARE(m_windows->callCount(), 1);

    // The reset is posted to the device's thread, not run by the reader.
    QCOMPARE(probe.resets(), 0);
    // QTRY_COMPARE processes events while it waits, which is what lets the posted reset run.
    QTRY_COMPARE(probe.resets(), 1);
    QCOMPARE(probe.statesSignalled, QList {IDevice::DeviceDisconnected});
    // The state changed on the main thread, although the root was found by the reader.
    QCOMPARE(probe.stateThreads, QList {QThread::currentThread()});
    QVERIFY(probe.environmentReadAgain());
    QVERIFY(probe.fileInfoCacheDropped());
    QCOMPARE(probe.d()->mountRoot(), QStringLiteral("/windir"));
}

void tst_WslMountRoot::appliedSettingsReadAgain()
{
    QVERIFY(addDistribution("Changing", withWslConf("[automount]\nroot = /first\n")));
    DeviceProbe probe("Changing");
    // The answer is of no interest here; the call only starts the background read.
    probe.d()->mountRoot();
    QVERIFY(probe.waitForRead());
    QCOMPARE(probe.d()->mountRoot(), QStringLiteral("/first"));

    QVERIFY(
        m_windows->changeDistribution("Changing", withWslConf("[automount]\nroot = /second\n")));
    QCOMPARE(probe.d()->mountRoot(), QStringLiteral("/first")); // cached

    // Forgets the root that was read. The default applies again until the new read is delivered,
    // not the old "/first".
    probe.device->apply();
    QCOMPARE(probe.d()->mountRoot(), defaultRoot);
    QVERIFY(probe.waitForRead());
    QCOMPARE(probe.d()->mountRoot(), QStringLiteral("/second"));
}

// A worker that reads the root posts the device's reset to the device's thread; when it then
// drops the last reference, the device must still be there for that call, and end on its thread.
void tst_WslMountRoot::lastReferenceDroppedOnWorker()
{
    QVERIFY(addDistribution("Dropped", withWslConf("[automount]\nroot = /windir/\n")));
    // No DeviceProbe here: it would register the device and keep a reference, so the worker's
    // could not be the last.
    WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "Dropped");
    const FilePath cached = FilePath::fromParts(u"wsl", u"Dropped", u"/etc/hostname");
    FSEngine::cacheFileInfo(cached, FilePathInfo {FilePathInfo::File, false, 10, {}, {}, 1});

    QMutex mutex;
    QThread *destroyedOn = nullptr;
    bool cacheDroppedBeforeDestroyed = false;
    QObject::connect(
        device.get(), &QObject::destroyed, device.get(),
        [&] {
            // The signal is emitted on whichever thread destroys the device, which would be the
            // worker if the rule under test were broken.
            QMutexLocker lock(&mutex);
            destroyedOn = QThread::currentThread();
            // Noted during destruction: the posted reset must have emptied the cache by then, so
            // it ran on a device that was still alive.
            cacheDroppedBeforeDestroyed = !FSEngine::cachedFileInfo(cached);
        },
        Qt::DirectConnection);
    const auto isDestroyed = [&] {
        QMutexLocker lock(&mutex);
        return destroyedOn != nullptr;
    };

    QString root;
    // The reference moves into the thread's function, leaving none in this one. It is mutable so
    // that the worker can give the reference up itself.
    std::thread worker([&root, held = std::move(device)]() mutable {
        root = held->devicePrivate()->mountRoot();
        held.reset();
    });
    worker.join();
    QCOMPARE(root, QStringLiteral("/windir"));
    // The worker has let go, yet the device lives on, held by the reset that waits for this
    // thread's event loop.
    QVERIFY(!isDestroyed());
    QVERIFY(FSEngine::cachedFileInfo(cached)); // the reset is still queued

    // Processing events runs the queued reset first and then releases the device on this thread.
    QTRY_VERIFY(isDestroyed());
    QMutexLocker lock(&mutex);
    QCOMPARE(destroyedOn, QThread::currentThread());
    QVERIFY(cacheDroppedBeforeDestroyed);
}

// Applying the settings empties the record while a read is still under way: a second read
// beside it would only wait as long, and leave one more run for the shutdown.
void tst_WslMountRoot::noSecondReadBesideOne()
{
    SimulatedDistributionOptions silent;
    silent.neverAnswers = true;
    QVERIFY(addDistribution("Silent", silent));
    // Ends the unanswered read after one second, so the test need not wait for the default
    // time-out.
    qputenv("TARNIX_WSL_RUN_TIMEOUT", "1");
    const auto restore = qScopeGuard([] { qunsetenv("TARNIX_WSL_RUN_TIMEOUT"); });
    DeviceProbe probe("Silent");
    QVERIFY(m_windows->resetCalls());

    QCOMPARE(probe.d()->mountRoot(), defaultRoot);
    // Waits until the read has reached wsl.exe, so that apply() falls in the middle of it.
    QTRY_COMPARE(m_windows->callCount(), 1);
    probe.device->apply();
    // The emptied record has no root, but the read under way still counts: neither this call nor
    // the worker's may start another.
    QCOMPARE(probe.d()->mountRoot(), defaultRoot);
    QString fromWorker;
    std::thread worker([&] { fromWorker = probe.d()->mountRoot(); });
    worker.join();
    QCOMPARE(fromWorker, defaultRoot);
    QVERIFY(probe.waitForRead());
    QCOMPARE(m_windows->callCount(), 1);
    // One read timed out, so there is one warning, however many callers were given the default
    // meanwhile.
    QCOMPARE(takeDeviceWarnings().size(), 1);

    // What wsl-info shows: why there is no root, without starting a read.
    const Result<QString> known = probe.d()->knownMountRoot();
    QVERIFY(!known);
    QVERIFY2(known.error().contains("did not finish within 1 second(s)"),
             qPrintable(known.error()));
    QCOMPARE(m_windows->callCount(), 1);

    // With the read over, the next one may start.
    QCOMPARE(probe.d()->mountRoot(), defaultRoot);
    // The failed read does not block later ones: the next question starts the second call.
    QTRY_COMPARE(m_windows->callCount(), 2);
    QVERIFY(probe.waitForRead());
    takeDeviceWarnings();
}

void tst_WslMountRoot::architecture_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("unameM");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("arch"); // OsArch when known, else -1
    QTest::addColumn<QString>("error");

    QTest::newRow("aarch64") << "Arm64"
                             << "aarch64" << true << int(OsArchArm64) << QString();
    QTest::newRow("armv7l") << "Arm32"
                            << "armv7l" << true << int(OsArchArm) << QString();
    QTest::newRow("riscv64") << "RiscV"
                             << "riscv64" << true << int(OsArchRiscv64) << QString();
    // The expected text comes from the parser itself, so the device has to hand on its error
    // unchanged.
    QTest::newRow("unknown architecture")
        << "Sparc"
        << "sparc64" << true << -1 << osArchFromString("sparc64").error();
    QTest::newRow("not installed") << "NoArch" << QString() << false << -1
                                   << "There is no distribution with the supplied name.";
}

void tst_WslMountRoot::architecture()
{
    QFETCH(QString, distribution);
    QFETCH(QString, unameM);
    QFETCH(bool, installed);
    QFETCH(int, arch);
    QFETCH(QString, error);

    if (installed) {
        SimulatedDistributionOptions options;
        options.architecture = unameM;
        QVERIFY(addDistribution(distribution, options));
    }
    DeviceProbe probe(distribution);
    QVERIFY(m_windows->resetCalls());

    for (int call = 1; call <= 2; ++call) {
        // Unlike the root, the architecture is read before the call returns, on the main thread
        // too: there is no default to answer with meanwhile.
        const Result<OsArch> result = probe.d()->architecture();
        if (arch >= 0) {
            QVERIFY2(result, qPrintable(result.error()));
            QCOMPARE(int(*result), arch);
            QCOMPARE(m_windows->callCount(), 1); // the second call answers from the cache
        } else {
            QVERIFY(!result);
            // An error from the parser is compared in full; one from wsl.exe comes with more text
            // around it, so only a part is looked for.
            if (installed)
                QCOMPARE(result.error(), error);
            else
                QVERIFY2(result.error().contains(error), qPrintable(result.error()));
            // The count follows the loop: 1 after the first failure, 2 after the second, since
            // each call tries again.
            QCOMPARE(m_windows->callCount(), call); // failures are not cached
        }
    }
    QVERIFY(!m_windows->calls().constFirst().contains("--user"));
    // The error goes to the caller and is not logged as well, as a failed read of the root is.
    QVERIFY(takeDeviceWarnings().isEmpty());
    QCOMPARE(probe.resets(), 0);
}

void tst_WslMountRoot::architectureCachedUntilApplied()
{
    SimulatedDistributionOptions options;
    options.architecture = QStringLiteral("aarch64");
    QVERIFY(addDistribution("Rearch", options));
    DeviceProbe probe("Rearch");
    QVERIFY(m_windows->resetCalls());

    QCOMPARE(probe.d()->architecture().value_or(OsArchUnknown), OsArchArm64);
    options.architecture = QStringLiteral("riscv64");
    QVERIFY(m_windows->changeDistribution("Rearch", options));
    // Starts as an error, so a worker that sets nothing cannot pass for a cached answer.
    Result<OsArch> fromWorker = ResultError(QString());
    std::thread worker([&] { fromWorker = probe.d()->architecture(); });
    worker.join();
    // The distribution reports riscv64 by now, but the cached aarch64 is valid for all threads
    // until the settings are applied.
    QCOMPARE(fromWorker.value_or(OsArchUnknown), OsArchArm64);
    QCOMPARE(m_windows->callCount(), 1);

    probe.device->apply();
    QCOMPARE(probe.d()->architecture().value_or(OsArchUnknown), OsArchRiscv64);
    QCOMPARE(m_windows->callCount(), 2);
}

void tst_WslMountRoot::hostCommandInfo()
{
    SimulatedDistributionOptions options;
    options.architecture = QStringLiteral("aarch64");
    options.wslConf = QStringLiteral("[automount]\nroot = /windir/\n");
    QVERIFY(addDistribution("Info", options));
    // Distributions added by earlier tests are still there. All of them are marked as known below,
    // so the host program makes no devices for them at its start and wsl-add has to create the one
    // for Info.
    const Result<QStringList> installed = installedDistributions();
    QVERIFY2(installed, qPrintable(installed.error()));

    QTemporaryDir settings;
    QVERIFY(writeKnownDistributions(settings.path(), *installed));
    const TarnixRun add = runTarnix(settings.path(), {"wsl-add", "Info"});
    QVERIFY2(add.error.isEmpty(), qPrintable(add.error));
    QVERIFY2(add.exitCode == 0, qPrintable(add.err));

    const TarnixRun info = runTarnix(settings.path(), {"wsl-info", "Info"});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
    // Split so that whole lines are compared; a search in the full text would also accept a longer
    // root that begins with "/windir".
    const QStringList lines = info.out.split('\n');
    QVERIFY2(lines.contains("Distribution: Info"), qPrintable(info.out));
    QVERIFY2(lines.contains("Automount root: /windir"), qPrintable(info.out));
    QVERIFY2(lines.contains("Architecture: aarch64"), qPrintable(info.out));

    const TarnixRun unknown = runTarnix(settings.path(), {"wsl-info", "Nothing"});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains("No WSL device \"Nothing\"."), qPrintable(unknown.err));
}

// The thread called the GUI thread in these tests is simply the one that runs the core application
// and its event loop; no window is opened.
QTEST_GUILESS_MAIN(tst_WslMountRoot)

#include "tst_wslmountroot.moc"
