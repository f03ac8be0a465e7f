// Sixteen threads use the device's file access on files of their own while, over and over, the
// settings are applied and the bridge is killed from a wsl.exe call of its own, and the GUI
// thread asks for the access too. Every operation either gives the right answer or fails with
// an error, and fails only on a bridge that this test killed; no file that was written is lost
// or changed; no round hangs; the device ends with a working access and no bridge left over.
//
// TARNIX_STRESS_ROUNDS sets the rounds of each case (default 3, about 2.5 s each).
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "bridgehelpers.h"
#include "deadlockguard.h"
#include "messagerecorder.h"
#include "simulatedwindows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;
using namespace BridgeHelpers;
using namespace std::chrono_literals;

namespace {

const QString Distribution = QStringLiteral("Stressville");
constexpr int Workers = 16;
constexpr int Slots = 3;
constexpr auto RoundLength = 2500ms;
// A round whose workers have not all stopped this long after it ended is taken for a deadlock.
constexpr auto HangLimit = 120s;

int rounds()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TARNIX_STRESS_ROUNDS", &ok);
    return ok && value > 0 ? value : 3;
}

// The bridges this process started that still exist, running or not yet reaped, by the pid of
// the wsl.exe that this process started for each: wsl.exe forks the program inside the
// distribution, so a bridge is a child of a child of this process.
QList<qint64> bridgeLaunchers()
{
    struct Entry
    {
        qint64 parent = 0;
        QByteArray name;
    };
    QHash<qint64, Entry> processes;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile file("/proc/" + entry + "/stat");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...", where comm may hold blanks and parentheses.
        const QByteArray stat = file.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1)
            processes.insert(pid, {rest.at(1).toLongLong(), stat.mid(open + 1, close - open - 1)});
    }
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> launchers;
    for (const Entry &process : std::as_const(processes)) {
        if (process.name.startsWith("cmdbridge-")
            && processes.value(process.parent).parent == self) {
            launchers.append(process.parent);
        }
    }
    std::sort(launchers.begin(), launchers.end());
    return launchers;
}

// What one case disturbs the device with.
struct Disturbance
{
    bool toggleAppendPath = false;
    bool toggleMountRoot = false;
    bool killBridge = false;
};

} // namespace

Q_DECLARE_METATYPE(Disturbance)

class tst_WslFileAccessStress : public QObject
{
    Q_OBJECT

private:
    struct Slot
    {
        enum State { Absent, Known, Unknown } state = Absent;
        QByteArray content;
    };
    struct Worker
    {
        int index = 0;
        FilePath directory;
        Slot files[Slots];
        QRandomGenerator random;
        int cycles = 0;
        int operations = 0;
        int bridgeOperations = 0;
        int errors = 0;
        QStringList faults;
    };
    // The access an operation went through.
    struct Used
    {
        std::shared_ptr<DeviceFileAccess> access;
        WslDeviceFileAccess *bridge = nullptr;
        qint64 pid = 0;
    };

    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedWindows> m_windows;
    WslDevice::Ptr m_device;
    WslDevicePrivate *d = nullptr;
    bool m_hung = false;
    int m_case = 0;

    std::atomic_bool m_stop {false};
    std::atomic<int> m_running {0};
    std::mutex m_killedMutex;
    // By the device's serial number of the bridge: a pid may come again when the distribution
    // restarts.
    std::set<quint64> m_killed;
    std::atomic<int> m_kills {0};
    int m_totalKills = 0;
    QStringList m_killerFaults; // the killer's own, read once it has stopped

    bool wasKilled(const WslDeviceFileAccess *bridge)
    {
        std::lock_guard lock(m_killedMutex);
        return bridge && m_killed.count(bridge->serial()) > 0;
    }

    Used use()
    {
        Used used;
        used.access = m_device->fileAccess();
        used.bridge = asBridge(used.access);
        if (used.bridge)
            used.pid = used.bridge->bridgePid();
        return used;
    }

    // A failure is the expected outcome only of a bridge that this test killed.
    bool excused(const Used &used)
    {
        return used.bridge && !used.bridge->isRunning() && wasKilled(used.bridge);
    }

    QString describe(const Used &used)
    {
        if (used.bridge) {
            return QString("bridge %1 (pid %2, %3)")
                .arg(used.bridge->serial())
                .arg(used.pid)
                .arg(used.bridge->isRunning() ? "running" : "ended");
        }
        return isFallback(used.access) ? QString("fallback") : QString("no access");
    }

    // Counts an operation that failed; a failure that is not excused, or one without a message,
    // is a fault.
    void failed(Worker &w, const Used &used, const QString &what, const QString &error)
    {
        ++w.errors;
        if (error.trimmed().isEmpty())
            w.faults << QString("%1 on %2 failed without a message").arg(what, describe(used));
        else if (!excused(used))
            w.faults << QString("%1 on %2 failed: %3").arg(what, describe(used), error)
                            + (wasKilled(used.bridge) ? QString(" (killed)") : QString(" (not killed)"));
    }

    void wrong(Worker &w, const Used &used, const QString &what)
    {
        w.faults << QString("%1 on %2: wrong result").arg(what, describe(used));
    }

    FilePath slotPath(const Worker &w, int slot) const
    {
        // Blanks, a quote and a dollar sign, which the fallback's shell must leave alone.
        return w.directory.pathAppended(QString("slot %1 it's $HOME").arg(slot));
    }

    QByteArray newContent(Worker &w)
    {
        QByteArray content = QString("worker %1 cycle %2\n").arg(w.index).arg(w.cycles).toUtf8();
        const int size = w.random.bounded(3) == 0 ? 0 : w.random.bounded(1, 16 * 1024);
        content.reserve(content.size() + size);
        for (int i = 0; i < size; ++i)
            content.append(char(w.random.bounded(256)));
        return content;
    }

    void checkListing(Worker &w, const Used &used)
    {
        ++w.operations;
        QStringList names;
        const Result<> listed = used.access->iterateDirectory(
            w.directory,
            [&names](const FilePath &path, const FilePathInfo &) {
                names.append(path.fileName());
                return IterationPolicy::Continue;
            },
            FileFilter({}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));
        if (!listed) {
            failed(w, used, "listing", listed.error());
            return;
        }
        for (int slot = 0; slot < Slots; ++slot) {
            const QString name = slotPath(w, slot).fileName();
            const Slot::State state = w.files[slot].state;
            if ((state == Slot::Known && !names.contains(name))
                || (state == Slot::Absent && names.contains(name))) {
                wrong(w, used, "listing of " + name);
            }
            names.removeAll(name);
        }
        // A bridge killed between linking a new file and renaming it over the slot leaves it
        // under this one name, which the next write of the slot removes.
        bool anyKilled = false;
        {
            std::lock_guard lock(m_killedMutex);
            anyKilled = !m_killed.empty();
        }
        if (anyKilled) {
            for (int slot = 0; slot < Slots; ++slot)
                names.removeAll("." + slotPath(w, slot).fileName() + ".tarnix-new");
        }
        if (!names.isEmpty())
            w.faults << "stray files: " + names.join(", ");
    }

    void checkKnown(Worker &w, const Used &used, int slot)
    {
        const FilePath path = slotPath(w, slot);
        const QByteArray &content = w.files[slot].content;

        ++w.operations;
        if (!used.access->exists(path)) {
            if (!excused(used))
                wrong(w, used, "exists");
            ++w.errors;
        }
        ++w.operations;
        const Result<FilePathInfo> info = used.access->filePathInfo(path);
        if (!info)
            failed(w, used, "file information", info.error());
        else if (info->size != content.size() || !info->isFile())
            wrong(w, used, "file information");
        ++w.operations;
        const Result<QByteArray> read = used.access->fileContents(path, -1, 0);
        if (!read)
            failed(w, used, "read", read.error());
        else if (*read != content)
            wrong(w, used, QString("read (%1 bytes, %2 expected)").arg(read->size()).arg(content.size()));
    }

    void writeSlot(Worker &w, const Used &used, int slot)
    {
        const QByteArray content = newContent(w);
        ++w.operations;
        const Result<qint64> written = used.access->writeFileContents(slotPath(w, slot), content);
        if (!written) {
            w.files[slot].state = Slot::Unknown;
            failed(w, used, "write", written.error());
        } else if (*written != content.size()) {
            w.files[slot].state = Slot::Unknown;
            wrong(w, used, "write");
        } else {
            w.files[slot] = {Slot::Known, content};
        }
    }

    void removeSlot(Worker &w, const Used &used, int slot)
    {
        const FilePath path = slotPath(w, slot);
        ++w.operations;
        const Result<> removed = used.access->removeFile(path);
        if (!removed) {
            w.files[slot].state = Slot::Unknown;
            failed(w, used, "remove", removed.error());
            return;
        }
        w.files[slot] = {Slot::Absent, {}};
        ++w.operations;
        if (used.access->exists(path)) {
            if (!excused(used))
                wrong(w, used, "exists after remove");
            ++w.errors;
        }
    }

    // One cycle: a fresh access for every slot, as the host asks for one on every operation.
    void cycle(Worker &w)
    {
        for (int slot = 0; slot < Slots; ++slot) {
            Used used = use();
            if (!used.access) {
                w.faults << "the factory gave no access";
                return;
            }
            if (used.bridge)
                ++w.bridgeOperations;
            switch (w.files[slot].state) {
            case Slot::Absent:
            case Slot::Unknown:
                writeSlot(w, used, slot);
                break;
            case Slot::Known:
                checkKnown(w, used, slot);
                if (w.random.bounded(3) == 0)
                    removeSlot(w, used, slot);
                else if (w.random.bounded(2) == 0)
                    writeSlot(w, used, slot);
                break;
            }
            checkListing(w, use());
        }
        ++w.cycles;
    }

    // Ends the bridge in use now and then, from inside the distribution.
    void killer()
    {
        QRandomGenerator random(quint32(m_case) * 7919u);
        const auto runningBridge = [this] {
            const std::shared_ptr<DeviceFileAccess> access = d->currentFileAccess();
            WslDeviceFileAccess *bridge = asBridge(access);
            return bridge && bridge->isRunning() ? access : std::shared_ptr<DeviceFileAccess>();
        };
        while (!m_stop) {
            // A bridge that has come up, and has been in use a while.
            if (!runningBridge()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(20, 250)));
            const std::shared_ptr<DeviceFileAccess> access = runningBridge();
            WslDeviceFileAccess *bridge = asBridge(access);
            // Only a running bridge, by the pid of its handshake, which is a pid of the
            // distribution's own pid namespace.
            if (!bridge || bridge->bridgePid() <= 0)
                continue;
            const qint64 pid = bridge->bridgePid();
            {
                std::lock_guard lock(m_killedMutex);
                m_killed.insert(bridge->serial());
            }
            const Result<> killed = killBridgeInDistribution(*m_windows, Distribution, pid);
            if (killed) {
                ++m_kills;
                // Dead before the killer goes on, so that a round ends with no bridge dying.
                QDeadlineTimer dead(10s);
                while (bridge->isRunning() && !dead.hasExpired())
                    std::this_thread::sleep_for(1ms);
                if (bridge->isRunning())
                    m_killerFaults << QString("bridge %1 still runs 10 s after SIGKILL").arg(pid);
            }
            else if (bridge->isRunning())
                m_killerFaults << QString("killing bridge %1: %2").arg(pid).arg(killed.error());
        }
    }

    // Once the disturbances have stopped: the posted resets have run, the background setups have
    // ended, and the device's state says what its access is.
    void settle()
    {
        QVERIFY(QTest::qWaitFor([this] {
            const std::shared_ptr<DeviceFileAccess> current = d->currentFileAccess();
            return !asBridge(current) || asBridge(current)->isRunning();
        }, 10000));
        // Not waitForFinished(): that cancels them, as at shutdown.
        futureSynchronizer()->waitForRunningFutures();
        QCoreApplication::processEvents();
        // Ready with an access, waiting without; or waiting with the fallback that a setup
        // thrown away after a reset left, with a retry due at the next request.
        std::shared_lock lock(d->fileAccessMutex);
        const bool hasAccess = d->fileAccess != nullptr;
        const bool retryNow = d->retryBridge && d->bridgeRetryDeadline.hasExpired();
        const IDevice::DeviceState state = m_device->deviceState();
        lock.unlock();
        QVERIFY2(hasAccess ? state == IDevice::DeviceReadyToUse
                                 || (state == IDevice::DeviceDisconnected && retryNow)
                           : state == IDevice::DeviceDisconnected,
                 qPrintable(stateText()));
    }

    QString stateText()
    {
        const QString description = d->fileAccessDescription();
        std::shared_lock lock(d->fileAccessMutex);
        return QString("device state %1; %2; retry %3 in %4 ms, %5 failures, generation %6, %7")
            .arg(int(m_device->deviceState()))
            .arg(description)
            .arg(d->retryBridge)
            .arg(d->bridgeRetryDeadline.remainingTime())
            .arg(d->bridgeFailures)
            .arg(d->fileAccessGeneration)
            .arg(d->fileAccessCreating ? "creating" : "not creating");
    }

    void resetCounters()
    {
        m_stop = false;
        m_running = 0;
        m_kills = 0;
        m_killerFaults.clear();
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
        const Result<> installed = installBridgeOnDriveC(*m_windows, Distribution);
        QVERIFY2(installed, qPrintable(installed.error()));
    }

    void cleanup()
    {
        if (m_hung) {
            // The blocked work holds the device and its locks: nothing can be released safely.
            qFatal("A round of file operations did not finish within %lld s",
                   qlonglong(std::chrono::duration_cast<std::chrono::seconds>(HangLimit).count()));
        }
        futureSynchronizer()->waitForFinished();
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
        d = nullptr;
        // The device took its bridge with it.
        QTRY_COMPARE_WITH_TIMEOUT(bridgeLaunchers(), QList<qint64>(), 10000);
    }

    void concurrentUse_data()
    {
        QTest::addColumn<Disturbance>("disturbance");
        QTest::newRow("settings applied") << Disturbance {true, false, false};
        // The distribution mounts its drives at /windir: with the setting at /mnt the bridge
        // cannot run in place and is deployed, with it empty the root is read and differs.
        QTest::newRow("automount root toggled") << Disturbance {false, true, false};
        QTest::newRow("bridge killed") << Disturbance {false, false, true};
        QTest::newRow("all at once") << Disturbance {true, true, true};
    }
    void concurrentUse()
    {
        QFETCH(Disturbance, disturbance);
        ++m_case;
        SimulatedWindows::DistributionOptions options;
        options.wslConf = disturbance.toggleMountRoot ? QString("[automount]\nroot = /windir/\n")
                                                      : QString();
        QVERIFY(m_windows->changeDistribution(Distribution, options));
        m_device = WslDevice::create();
        setDistribution(m_device, Distribution);
        DeviceManager::instance()->addDevice(m_device);
        d = m_device->devicePrivate();
        QVERIFY(m_windows->resetCalls());
        m_totalKills = 0;
        {
            std::lock_guard lock(m_killedMutex);
            m_killed.clear();
        }
        // The setups that fail in place or fall back warn; here that is expected.
        std::optional<MessageRecorder> messages;
        messages.emplace();

        // Each worker has a directory of its own, made before the round starts.
        std::vector<std::unique_ptr<Worker>> workers;
        const QString base = QString("/home/user/stress-%1").arg(m_case);
        for (int i = 0; i < Workers; ++i) {
            auto w = std::make_unique<Worker>();
            w->index = i;
            w->directory = m_device->rootPath().withNewPath(QString("%1/worker %2").arg(base).arg(i));
            w->random.seed(quint32(m_case * 1000 + i));
            QVERIFY(QDir().mkpath(m_windows->distributionRoot(Distribution) + w->directory.path()));
            workers.push_back(std::move(w));
        }
        const uint userId = QFileInfo(m_windows->distributionRoot(Distribution) + "/home/user").ownerId();
        for (const auto &w : workers) {
            QVERIFY(::chown(QFile::encodeName(m_windows->distributionRoot(Distribution)
                                              + w->directory.path()).constData(),
                            userId, uint(-1)) == 0);
        }
        QVERIFY(::chown(QFile::encodeName(m_windows->distributionRoot(Distribution) + base).constData(),
                        userId, uint(-1)) == 0);

        int applies = 0;
        qint64 longestStop = 0;
        int guiRequests = 0;
        QStringList guiFaults;
        QRandomGenerator random {quint32(m_case)};
        for (int round = 0; round < rounds(); ++round) {
            resetCounters();
            std::vector<std::thread> threads;
            for (const auto &w : workers) {
                ++m_running;
                threads.emplace_back([this, worker = w.get()] {
                    while (!m_stop)
                        cycle(*worker);
                    --m_running;
                });
            }
            std::thread killerThread;
            if (disturbance.killBridge) {
                ++m_running;
                killerThread = std::thread([this] {
                    killer();
                    --m_running;
                });
            }

            // The GUI thread asks for the access between its other work, and applies the settings.
            QTimer asking;
            connect(&asking, &QTimer::timeout, this, [&] {
                ++guiRequests;
                const std::shared_ptr<DeviceFileAccess> access = m_device->fileAccess();
                if (!asBridge(access) && !isFallback(access))
                    guiFaults << "the GUI thread got no access";
            });
            asking.start(5);
            QTimer applying;
            QElapsedTimer sinceApplied;
            sinceApplied.start();
            const DeviceFileAccess *seenBridge = nullptr;
            QElapsedTimer seenSince;
            seenSince.start();
            bool waitForBridge = true;
            connect(&applying, &QTimer::timeout, this, [&] {
                // Some resets of whatever is there, while a setup runs too; the others of a
                // bridge that has been in use a while (the killer may get to it first), however
                // slow the build.
                const std::shared_ptr<DeviceFileAccess> current = d->currentFileAccess();
                if (asBridge(current) && current.get() != seenBridge) {
                    seenBridge = current.get();
                    seenSince.restart();
                }
                const bool bridgeUsed = asBridge(current) && seenSince.hasExpired(100);
                if (waitForBridge && !bridgeUsed && !sinceApplied.hasExpired(1000)) {
                    applying.setInterval(20);
                    return;
                }
                sinceApplied.restart();
                waitForBridge = random.bounded(2) == 0;
                if (disturbance.toggleAppendPath)
                    m_device->appendWindowsPath.setVolatileValue(!m_device->appendWindowsPath());
                if (disturbance.toggleMountRoot) {
                    m_device->mountRootSetting.setVolatileValue(
                        m_device->mountRootSetting().isEmpty() ? QString("/mnt") : QString());
                }
                m_device->apply();
                ++applies;
                applying.setInterval(random.bounded(50, 200));
            });
            if (disturbance.toggleAppendPath || disturbance.toggleMountRoot)
                applying.start(200);

            QTest::qWait(int(std::chrono::milliseconds(RoundLength).count()));
            m_stop = true;
            applying.stop();
            QElapsedTimer stopping;
            stopping.start();
            // The workers finish their cycles while the GUI thread still answers.
            if (!QTest::qWaitFor([this] { return m_running == 0; },
                                 int(std::chrono::milliseconds(HangLimit).count()))) {
                m_hung = true;
                for (std::thread &thread : threads)
                    thread.detach();
                if (killerThread.joinable())
                    killerThread.detach();
                QFAIL(qPrintable(QString("round %1: %2 threads still busy %3 s after it ended; "
                                         "the access: %4")
                                     .arg(round)
                                     .arg(m_running.load())
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(HangLimit).count())
                                     .arg(d->fileAccessDescription())));
            }
            asking.stop();
            const qint64 stopTime = stopping.elapsed();
            for (std::thread &thread : threads)
                thread.join();
            if (killerThread.joinable())
                killerThread.join();

            settle();
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(m_killerFaults.isEmpty(), qPrintable(m_killerFaults.join(u'\n')));
            QVERIFY2(guiFaults.isEmpty(), qPrintable(guiFaults.join(u'\n')));
            for (const auto &w : workers) {
                QVERIFY2(w->faults.isEmpty(),
                         qPrintable(QString("worker %1, round %2:\n").arg(w->index).arg(round)
                                    + w->faults.join(u'\n')));
                QVERIFY2(w->cycles > 0, qPrintable(QString("worker %1 did nothing").arg(w->index)));
            }
            m_totalKills += m_kills;
            longestStop = std::max(longestStop, stopTime);
        }

        const qsizetype warnings = messages->recorded("tarnix").size();
        messages.reset();

        // A final request from a worker thread gets a working bridge, and every file that was
        // written is there as it was written.
        std::shared_ptr<DeviceFileAccess> last;
        QVERIFY2(finishesWithin([&] { last = m_device->fileAccess(); }, 60s),
                 "the final request did not finish");
        QVERIFY2(asBridge(last), qPrintable(stateText()));
        if (!asBridge(last)->isRunning()) {
            // Why it ended: whether the killer got to it, and what the session said.
            const Result<Environment> environment = last->deviceEnvironment();
            QFAIL(qPrintable(QString("bridge %1%2 ended: %3; %4")
                                 .arg(asBridge(last)->bridgePid())
                                 .arg(wasKilled(asBridge(last)) ? " (killed)" : "")
                                 .arg(environment ? QString("it still answers") : environment.error(),
                                      stateText())));
        }
        int known = 0;
        for (const auto &w : workers) {
            for (int slot = 0; slot < Slots; ++slot) {
                const Slot &s = w->files[slot];
                const FilePath path = slotPath(*w, slot);
                if (s.state == Slot::Known) {
                    ++known;
                    const Result<QByteArray> read = last->fileContents(path, -1, 0);
                    QVERIFY2(read, qPrintable(read.error()));
                    QVERIFY2(*read == s.content, qPrintable(path.toUserOutput()));
                } else if (s.state == Slot::Absent) {
                    QVERIFY2(!last->exists(path), qPrintable(path.toUserOutput()));
                }
            }
        }

        // No bridge is left over: of those this process started, only the device's runs.
        QTRY_COMPARE_WITH_TIMEOUT(bridgeLaunchers().size(), 1, 10000);

        int operations = 0, bridgeOperations = 0, errors = 0, cycles = 0;
        for (const auto &w : workers) {
            operations += w->operations;
            bridgeOperations += w->bridgeOperations;
            errors += w->errors;
            cycles += w->cycles;
        }
        qInfo("%d operations (%d slots on a bridge) in %d cycles, %d failed; %d settings applied, "
              "%d bridges killed, %d GUI requests, %d bridge starts, %lld warnings, %d files "
              "checked at the end; the longest stop of a round took %lld ms",
              operations, bridgeOperations, cycles, errors, applies, m_totalKills, guiRequests,
              bridgeStarts(*m_windows), qlonglong(warnings), known, qlonglong(longestStop));
        // The case has to have used the bridge to say anything about it.
        QVERIFY(bridgeOperations > 0);
        if (disturbance.killBridge)
            QVERIFY(m_totalKills > 0);
    }

    // The host removes the device while its threads still hold accesses it handed out: they
    // go on with what they hold, asking the registry for the device as the file paths do, and
    // every operation gives the right answer or an error; none reaches what the device took
    // with it.
    void removedWhileInUse_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("duringSetup");
        QTest::newRow("bridge") << true << false;
        QTest::newRow("fallback") << false << false;
        // The GUI thread's request leaves the setup running in the background, holding the
        // device, when the host lets it go.
        QTest::newRow("bridge being set up") << true << true;
    }
    void removedWhileInUse()
    {
        QFETCH(bool, bridge);
        QFETCH(bool, duringSetup);
        ++m_case;
        QTemporaryDir noHelpers;
        if (!bridge)
            ICore::setLibexecPath(FilePath::fromString(noHelpers.path()));
        const auto restoreHelpers = qScopeGuard([this] {
            const Result<> installed = installBridgeOnDriveC(*m_windows, Distribution);
            QVERIFY2(installed, qPrintable(installed.error()));
        });
        QVERIFY(m_windows->changeDistribution(Distribution, {}));
        m_device = WslDevice::create();
        setDistribution(m_device, Distribution);
        DeviceManager::instance()->addDevice(m_device);
        d = m_device->devicePrivate();
        const FilePath root = m_device->rootPath();
        const auto noLatency = qScopeGuard([this] { QVERIFY(m_windows->setLatency(0)); });
        if (duringSetup) {
            QVERIFY(m_windows->setLatency(150));
            QVERIFY(isFallback(m_device->fileAccess()));
        } else if (bridge) {
            std::shared_ptr<DeviceFileAccess> first;
            QVERIFY(finishesWithin([&] { first = m_device->fileAccess(); }, 60s));
            QVERIFY2(asBridge(first), qPrintable(stateText()));
        }
        std::optional<MessageRecorder> messages;
        messages.emplace();

        resetCounters();
        std::atomic_bool removed {false};
        std::atomic<int> operations {0};
        std::atomic<int> failures {0};
        std::atomic<int> afterRemoval {0};
        std::mutex faultsMutex;
        QStringList faults;
        std::vector<std::thread> threads;
        for (int i = 0; i < Workers; ++i) {
            ++m_running;
            threads.emplace_back([&, i] {
                const FilePath file = root.withNewPath(
                    QString("/home/user/removed-%1-%2").arg(m_case).arg(i));
                std::shared_ptr<DeviceFileAccess> held;
                QStringList mine;
                int round = 0;
                while (!m_stop) {
                    const bool gone = removed;
                    if (const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(root))
                        held = device->fileAccess();
                    if (!held)
                        continue;
                    if (gone)
                        ++afterRemoval;
                    // A failure is for an access whose device has gone only.
                    const auto failed = [&](const QString &what, const QString &error) {
                        ++failures;
                        if (error.trimmed().isEmpty())
                            mine << what + " failed without a message";
                        else if (!removed)
                            mine << what + " failed: " + error;
                    };
                    const QByteArray content = QString("worker %1 round %2 of %3")
                                                   .arg(i).arg(++round).arg(m_case).toUtf8();
                    operations += 3;
                    const Result<Environment> environment = held->deviceEnvironment();
                    if (!environment)
                        failed("environment", environment.error());
                    else if (environment->value("HOME") != "/home/user")
                        mine << "environment: wrong HOME " + environment->value("HOME");
                    const Result<qint64> written = held->writeFileContents(file, content);
                    if (!written) {
                        failed("write", written.error());
                        continue;
                    }
                    if (*written != content.size())
                        mine << "write: wrong size";
                    const Result<QByteArray> read = held->fileContents(file, -1, 0);
                    if (!read)
                        failed("read", read.error());
                    else if (*read != content)
                        mine << "read: wrong contents";
                }
                held.reset();
                {
                    std::lock_guard lock(faultsMutex);
                    faults << mine;
                }
                --m_running;
            });
        }

        QTest::qWait(duringSetup ? 100 : 1000);
        removed = true;
        DeviceManager::instance()->removeDevice(m_device->id());
        // From here the device lives only while a thread holds it for a request.
        d = nullptr;
        m_device.reset();
        QTest::qWait(1000);
        m_stop = true;
        if (!QTest::qWaitFor([this] { return m_running == 0; },
                             int(std::chrono::milliseconds(HangLimit).count()))) {
            m_hung = true;
            for (std::thread &thread : threads)
                thread.detach();
            QFAIL("the threads did not stop after the device was removed");
        }
        for (std::thread &thread : threads)
            thread.join();
        // The setup may still be running, and may be what ends the device.
        futureSynchronizer()->waitForRunningFutures();
        messages.reset();
        qInfo("%d operations, %d failed, %d rounds after the removal began", operations.load(),
              failures.load(), afterRemoval.load());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QVERIFY(operations > 0);
        // The accesses were let go: no bridge is left.
        QTRY_COMPARE_WITH_TIMEOUT(bridgeLaunchers(), QList<qint64>(), 10000);
    }
};

QTEST_GUILESS_MAIN(tst_WslFileAccessStress)
#include "tst_wslfileaccessstress.moc"
