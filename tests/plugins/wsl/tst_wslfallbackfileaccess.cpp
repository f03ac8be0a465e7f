// The WSL device's shell-command file access against the stand-in: the common table as a user
// other than root, one wsl.exe run per operation, a distribution that never answers, and how it
// runs commands.
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"
#include "plugins/wsl/wslfallbackfileaccess.h"

#include "host/devices/devicemanager.h"
#include "host/paths/fsengine.h"
#include "host/settings/icore.h"
#include "host/threads/futuresynchronizer.h"

#include "fileaccessconformance.h"
#include "simulatedwindows.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <thread>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Also expected as WSL_DISTRO_NAME in the output of runOnDevice().
static const QString distributionName = QStringLiteral("Files");

class tst_WslFallbackFileAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void theDeviceHandsOutOneFallback();
    void aResetDropsTheCache();
    void conformance_data();
    void conformance();
    void oneWslRunPerOperation();
    void runOnDevice();
    void deviceEnvironment();
    void distributionThatNeverAnswers();
    void slowDistribution();

private:
    FilePath devicePath(const QString &path) const
    {
        return FilePath::fromParts(u"wsl", distributionName, path);
    }
    // Asks the device each time, so the result follows a replacement. It is null when the device
    // hands out some other kind of file access.
    std::shared_ptr<WslFallbackFileAccess> fallback() const
    {
        return std::dynamic_pointer_cast<WslFallbackFileAccess>(m_device->fileAccess());
    }

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
    WslDevice::Ptr m_device;
    FileAccessConformance::Setup m_setup;
    // What m_setup.access points to: the device replaces its fallback when a bridge setup fails.
    std::shared_ptr<DeviceFileAccess> m_held;
};

void tst_WslFallbackFileAccess::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    SimulatedDistributionOptions options;
    options.extraUsers = {"alice:1500"};
    QVERIFY(m_windows->addDistribution(distributionName, options));
    // Answers normally at first; the last case makes it fall silent.
    QVERIFY(m_windows->addDistribution("Silent"));

    // Distribution and user are set before the device is registered and before its first setup,
    // which then already runs as alice.
    m_device = WslDevice::create();
    setDistribution(m_device, distributionName);
    // A user other than root, so that permissions hold for it.
    m_device->userName.setValue("alice", Announcement::DoEmit);
    DeviceManager::instance()->addDevice(m_device);
    // This host has no command bridge: the first setup fails, off the GUI thread, before the
    // cases look at the fallback it leaves.
    std::thread([this] { m_device->fileAccess(); }).join();

    const std::shared_ptr<WslFallbackFileAccess> access = fallback();
    QVERIFY(access);
    const FilePath root = devicePath("/home/alice/conformance");
    QVERIFY2(access->createDirectory(root), qPrintable(root.toUserOutput()));
    // A bare pointer: m_held owns the object and has to change together with it.
    m_setup.access = access.get();
    m_held = access;
    m_setup.root = root;
    m_setup.userName = "alice";
    // Creates the link with ln inside the distribution. It calls fallback() on every use instead
    // of capturing the access above, so it still works after the device has replaced it. The "--"
    // keeps a path from being read as an option.
    m_setup.makeHardLink = [this](const FilePath &existing, const FilePath &link) {
        const Result<RunResult> run = fallback()->runOnDevice(
            CommandLine(FilePath::fromParts({}, {}, u"/bin/ln"),
                        ProcessArgs::joinArgs({"--", existing.path(), link.path()}, OsTypeLinux),
                        Raw),
            {});
        return run && run->exitCode == 0;
    };
}

void tst_WslFallbackFileAccess::cleanupTestCase()
{
    // The device is null if initTestCase() failed early, and cleanupTestCase() runs even then. The
    // bare pointer is cleared before m_held releases the object behind it.
    if (m_device)
        DeviceManager::instance()->removeDevice(m_device->id());
    m_setup.access = nullptr;
    m_held.reset();
    m_device.reset();
    futureSynchronizer()->waitForFinished();
}

void tst_WslFallbackFileAccess::theDeviceHandsOutOneFallback()
{
    const std::shared_ptr<DeviceFileAccess> first = m_device->fileAccess();
    QVERIFY(std::dynamic_pointer_cast<WslFallbackFileAccess>(first));
    // Asking again gives the same object and not merely an equal one.
    QCOMPARE(m_device->fileAccess(), first);
    QCOMPARE(m_device->deviceState(), IDevice::DeviceReadyToUse);
    // Through FilePath, as the host reaches it.
    QVERIFY(devicePath("/home/alice").isDir());
    QCOMPARE(devicePath("/etc/hostname").fileAccess(), first);
}

// A new access after a reset of the device: nothing known through the old one is answered.
void tst_WslFallbackFileAccess::aResetDropsTheCache()
{
    const FilePath known = devicePath("/home/alice");
    // Fills the cache through FilePath; the next line makes sure of it, without which the check
    // after the reset would prove nothing.
    QVERIFY(known.isDir());
    QVERIFY(FSEngine::cachedFileInfo(known));
    // Keeping the old object alive also ensures that the new one cannot get the same address, so
    // the comparison below is meaningful.
    const std::shared_ptr<DeviceFileAccess> before = m_device->fileAccess();
    // The reset only disconnects. The next call of fileAccess() sets the access up again and
    // brings the device back to ready.
    m_device->devicePrivate()->resetFileAccess();
    QCOMPARE(m_device->deviceState(), IDevice::DeviceDisconnected);
    const std::shared_ptr<DeviceFileAccess> after = m_device->fileAccess();
    QVERIFY(after && after != before);
    QVERIFY(!FSEngine::cachedFileInfo(known));
    QCOMPARE(m_device->deviceState(), IDevice::DeviceReadyToUse);
    // The conformance cases that follow have to test the access now in use.
    m_setup.access = after.get();
    m_held = after;
}

void tst_WslFallbackFileAccess::conformance_data()
{
    FileAccessConformance::addRows();
}

void tst_WslFallbackFileAccess::conformance()
{
    QFETCH(QString, row);
    FileAccessConformance::check(row, m_setup);
}

void tst_WslFallbackFileAccess::oneWslRunPerOperation()
{
    const std::shared_ptr<WslFallbackFileAccess> access = fallback();
    const FilePath dir = devicePath("/home/alice/counted");
    QVERIFY(access->createDirectory(dir));
    for (int i = 0; i < 40; ++i)
        QVERIFY(access->writeFileContents(dir.pathAppended(QString("file %1").arg(i)), "x"));

    // This host has no bridge: a retry of its setup, due 5 s after each failure, would count
    // its own runs in the middle of an operation's.
    WslDevicePrivate *d = m_device->devicePrivate();
    QTRY_VERIFY_WITH_TIMEOUT([d] {
        std::shared_lock lock(d->fileAccessMutex);
        return !d->fileAccessCreating;
    }(), 30000);
    {
        std::unique_lock lock(d->fileAccessMutex);
        d->retryBridge = false;
    }

    const auto runsOf = [this](const std::function<void()> &operation) {
        if (!m_windows->resetCalls())
            return -1;
        operation();
        return m_windows->callCount();
    };
    const FilePath f = dir.pathAppended("file 1");
    QCOMPARE(runsOf([&] { QVERIFY(access->exists(f)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->isWritableFile(f)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->filePathInfo(f)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->fileContents(f, 4096, 0)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->writeFileContents(f, "y")); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->renameFile(f, dir.pathAppended("moved"))); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(access->owner(dir.pathAppended("moved"))); }), 1);
    int files = 0;
    const auto count = [&files](const FilePath &, const FilePathInfo &info) {
        files += info.isFile() && info.size == 1 ? 1 : 0;
        return IterationPolicy::Continue;
    };
    QCOMPARE(runsOf([&] { QVERIFY(access->iterateDirectory(dir, count, FileFilter())); }), 1);
    QCOMPARE(files, 40);

    // A listing through FilePath fills the cache: the entries' tests then run nothing. A
    // request through FilePath may first retry the bridge's start (5 s after the last failed
    // one, with a run of its own): one that is due runs before the counting.
    (void)devicePath("/").exists();
    FSEngine::invalidateFileInfoCache({});
    QCOMPARE(runsOf([&] { QCOMPARE(dir.dirEntries(FileFilter()).value_or(FilePaths()).size(), 40); }), 1);
    QCOMPARE(runsOf([&] {
                 QVERIFY(dir.pathAppended("file 2").isFile());
                 QCOMPARE(dir.pathAppended("file 3").fileSize(), 1);
             }),
             0);
    // A write through FilePath drops what was known of the file.
    QCOMPARE(runsOf([&] {
                 QVERIFY(dir.pathAppended("file 2").writeFileContents("longer"));
                 QCOMPARE(dir.pathAppended("file 2").fileSize(), 6);
             }),
             2);
    FSEngine::invalidateFileInfoCache({});
}

void tst_WslFallbackFileAccess::runOnDevice()
{
    const std::shared_ptr<WslFallbackFileAccess> access = fallback();
    // A plain local /bin/sh, or another device's, runs in this device's distribution.
    for (const FilePath &shell : {FilePath::fromParts({}, {}, u"/bin/sh"),
                                  FilePath::fromParts(u"wsl", u"Silent", u"/bin/sh")}) {
        // The single quotes leave the variables to the shell in the distribution, so the output
        // names the distribution and the user that really ran it: "Files alice" for both shells.
        // Exit code 1 still gives a valid result; only the code and the separate error output tell
        // of the failure.
        const Result<RunResult> run = access->runOnDevice(
            CommandLine(shell, R"sh(-c 'echo "$WSL_DISTRO_NAME $(id -un)"; echo oops >&2; exit 1')sh",
                        Raw),
            {});
        QVERIFY(run);
        QCOMPARE(run->exitCode, 1);
        QCOMPARE(run->stdOut, QByteArray("Files alice\n"));
        QCOMPARE(run->stdErr, QByteArray("oops\n"));
    }
    // Standard input arrives byte for byte.
    QByteArray bytes;
    // Every byte value once, among them the zero byte, both line-end characters and sequences that
    // are not valid UTF-8, so any text conversion on the way would show.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    const Result<RunResult> cat = access->runOnDevice(
        CommandLine(FilePath::fromParts({}, {}, u"/bin/cat"), QString(), Raw), bytes);
    QVERIFY(cat);
    QCOMPARE(cat->exitCode, 0);
    QCOMPARE(cat->stdOut, bytes);
}

void tst_WslFallbackFileAccess::deviceEnvironment()
{
    const Result<Environment> environment = fallback()->deviceEnvironment();
    QVERIFY2(environment, qPrintable(environment.error()));
    QCOMPARE(environment->value("USER"), QString("alice"));
    QCOMPARE(fallback()->homeDirectory().value_or(FilePath()).path(), QString("/home/alice"));
    // The home directory belongs to the device and not to the path it is asked through, so /etc
    // gives alice's home as well.
    QCOMPARE(devicePath("/etc").homeDirectory().value_or(FilePath()), devicePath("/home/alice"));
}

// Every operation gives up when the distribution has not answered for 15 seconds, with an
// error that says so; none hangs.
void tst_WslFallbackFileAccess::distributionThatNeverAnswers()
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "Silent");
    DeviceManager::instance()->addDevice(device);
    const std::shared_ptr<DeviceFileAccess> access = device->fileAccess();
    QVERIFY(access);
    SimulatedDistributionOptions hang;
    hang.neverAnswers = true;
    QVERIFY(m_windows->changeDistribution("Silent", hang));

    const FilePath f = FilePath::fromParts(u"wsl", u"Silent", u"/tmp/f");
    QStringList errors(4);
    bool existed = true;
    QElapsedTimer timer;
    timer.start();
    {
        std::vector<std::thread> threads;
        threads.emplace_back([&] { errors[0] = access->fileContents(f).error(); });
        threads.emplace_back([&] { errors[1] = access->writeFileContents(f, "x").error(); });
        threads.emplace_back([&] {
            errors[2] = access->iterateDirectory(
                                  f.parentDir(),
                                  [](const FilePath &, const FilePathInfo &) {
                                      return IterationPolicy::Continue;
                                  },
                                  FileFilter())
                            .error();
        });
        threads.emplace_back([&] { errors[3] = access->filePathInfo(f).error(); });
        threads.emplace_back([&] { existed = access->exists(f); });
        for (std::thread &thread : threads)
            thread.join();
    }
    const qint64 elapsed = timer.elapsed();
    SimulatedDistributionOptions answer;
    answer.neverAnswers = false;
    QVERIFY(m_windows->changeDistribution("Silent", answer));
    DeviceManager::instance()->removeDevice(device->id());

    QVERIFY(!existed);
    for (const QString &error : std::as_const(errors)) {
        QVERIFY2(error.contains("did not start within 15 second") && error.contains("/tmp"),
                 qPrintable(error));
    }
    QVERIFY2(elapsed >= 14000 && elapsed < 35000, qPrintable(QString::number(elapsed)));
}

// 12 s before every program starts: slower than the time allowed for progress, but the
// distribution answers, so files are read and written all the same.
void tst_WslFallbackFileAccess::slowDistribution()
{
    const std::shared_ptr<WslFallbackFileAccess> access = fallback();
    QVERIFY(m_windows->setLatency(12000));
    const auto fast = qScopeGuard([this] { (void)m_windows->setLatency(0); });
    const FilePath f = devicePath("/tmp/slow");
    QElapsedTimer timer;
    timer.start();
    const Result<qint64> written = access->writeFileContents(f, "written slowly");
    QVERIFY2(written, qPrintable(written.error()));
    const Result<QByteArray> read = access->fileContents(f);
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(*read, QByteArray("written slowly"));
    QVERIFY2(timer.elapsed() >= 24000, qPrintable(QString::number(timer.elapsed())));
}

// Nothing here shows a window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_WslFallbackFileAccess)

#include "tst_wslfallbackfileaccess.moc"
