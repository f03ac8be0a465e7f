// An IDE's Stop on a build: Interrupt and Kill reach the whole program in the distribution (the
// shell, make and the compilers), through the command bridge and through "kill", as a
// terminal's Ctrl-C reaches the foreground job.
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>

#include <host/devices/devicemanager.h>
#include <host/process/process.h>
#include <host/process/wrappedprocessinterface.h>
#include <host/settings/icore.h>
#include <host/threads/futuresynchronizer.h>

#include "bridgehelpers.h"
#include "simulatedwindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <unistd.h>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;
using namespace std::chrono_literals;
using namespace BridgeHelpers;

namespace {

// Builds a small C project in a simulated distribution, stops it halfway and then looks through
// the host's /proc for anything left of it. stop_data() crosses three choices, the way the signal
// travels, the build tool and the kind of stop, into eight rows. For each row stop() makes a
// device, writes the project, starts the build and signals it only once some objects exist and a
// compiler is running. The simulation and the installed bridge are shared by all rows, while
// cleanup() removes the device after each one.
const QString Distribution = QStringLiteral("Builder");

// A compiler that takes its time, so that a Stop lands in the middle of the build.
const QByteArray slowCompiler = "#!/bin/sh\nsleep 0.3\nexec \"$@\"\n";

// For two objects the first line is "OBJS = f0.o f1.o". Each object is compiled through ./slowcc,
// which sleeps and then runs the command it was given; linking calls cc directly.
QByteArray makefile(int objects)
{
    QByteArray text = "OBJS =";
    for (int i = 0; i < objects; ++i)
        text += " f" + QByteArray::number(i) + ".o";
    text += "\nall: $(OBJS)\n\tcc -o prog $(OBJS)\n"
            "%.o: %.c\n\t./slowcc cc -c $< -o $@\n";
    return text;
}

// Nothing slow is named here: for cmake the slow script comes in as the compiler launcher that
// writeProject() passes when it configures.
QByteArray cmakeLists(int objects)
{
    QByteArray text = "cmake_minimum_required(VERSION 3.13)\nproject(stopme C)\nadd_executable(prog";
    for (int i = 0; i < objects; ++i)
        text += " f" + QByteArray::number(i) + ".c";
    return text + ")\n";
}

// "pid:[4026532210]": the text of a namespace link, as readlink(2) gives it.
QString readLink(const QString &path)
{
    char buffer[256];
    // The link's text is no path, so it is read raw. readlink() adds no terminating zero, hence
    // the length taken from n, and a failure gives an empty string.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLatin1(buffer, int(n)) : QString();
}

// The processes of the distribution's pid namespace that work in the project (the host path of
// its directory), by their names: the build, whatever process group they are in.
QStringList buildProcesses(const QString &pidNamespace, const QString &project)
{
    QStringList names;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        // Entries that are not numbers are no processes. One that has ended meanwhile gives an
        // empty link, which differs from the namespace looked for and so drops out as well.
        if (!number || readLink("/proc/" + entry + "/ns/pid") != pidNamespace)
            continue;
        QFile status("/proc/" + entry + "/status");
        // The process may end between the listing and this open, which is no error.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        // A zombie is gone as far as a build is concerned; its parent reaps it.
        if (text.contains("\nState:\tZ"))
            continue;
        const QString cwd = QFileInfo("/proc/" + entry + "/cwd").symLinkTarget();
        // The slash keeps out a sibling whose name merely begins like the project's, and lets in
        // subdirectories such as cmake's build.
        if (cwd == project || cwd.startsWith(project + u'/')) {
            QFile comm("/proc/" + entry + "/comm");
            // If the name cannot be read, the process's number takes its place, so that the
            // process still counts as left over.
            names << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : entry);
        }
    }
    return names;
}

// The names are those in /proc/<pid>/comm. The slow script appears as slowcc and, during its
// delay, with a sleep as its child, so both count as compilers.
bool isCompiler(const QString &name)
{
    return name == "cc" || name == "gcc" || name.startsWith("cc1") || name == "as" || name == "ld"
           || name == "collect2" || name == "slowcc" || name == "sleep";
}

} // namespace

// Keeps one simulation for the whole run and one device per row; writeProject() relies on both
// being set.
class tst_WslStopBuild : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedWindows> m_windows;
    WslDevice::Ptr m_device;

    // Writes a project of several files into the distribution, configured when it is cmake's.
    bool writeProject(const QString &directory, bool cmake)
    {
        // The same directory has two names: this one on the host, for writing files and looking
        // into /proc, and the bare one that programs inside the distribution use.
        const QString root = m_windows->distributionRoot(Distribution) + directory;
        QDir(root).removeRecursively();
        if (!QDir().mkpath(root))
            return false;
        const auto write = [&](const QString &name, const QByteArray &content) {
            QFile file(root + u'/' + name);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        // Twelve objects at 0.3 seconds each take at least 3.6 seconds one by one, so about 2.7
        // seconds of work remain when the third is finished.
        constexpr int objects = 12;
        for (int i = 0; i < objects; ++i) {
            // Only f0.c has main, and the others define f1 to f11, so the project would link. A
            // missing program at the end then means that the build was stopped, not that it was
            // broken.
            if (!write(QString("f%1.c").arg(i),
                       i == 0 ? "int main(void) { return 0; }\n"
                              : "int f" + QByteArray::number(i) + "(void) { return 1; }\n"))
                return false;
        }
        if (!write("slowcc", slowCompiler))
            return false;
        // Make runs the script as a program, so it needs the execute permission.
        QFile::setPermissions(root + "/slowcc", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther);
        if (!cmake)
            return write("Makefile", makefile(objects));
        if (!write("CMakeLists.txt", cmakeLists(objects)))
            return false;
        Process configure;
        // cmake runs inside the distribution and therefore gets the inside paths. The launcher's
        // path is absolute because the compile commands run in the build directory.
        configure.setCommand(CommandLine(
            m_device->rootPath().withNewPath("/usr/bin/cmake"),
            {"-S", directory, "-B", directory + "/build", "-DCMAKE_C_COMPILER_LAUNCHER=" + directory + "/slowcc"}));
        configure.runBlocking(120s);
        // The output is printed here because the caller sees only a bool.
        if (configure.result() != ProcessResult::FinishedWithSuccess)
            qWarning().noquote() << configure.exitMessage() << configure.cleanedStdOut() << configure.cleanedStdErr();
        return configure.result() == ProcessResult::FinishedWithSuccess;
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
        // The bridge is installed once for all rows; those that test the kill program replace the
        // device's file access instead.
        const Result<> installed = installBridgeOnDriveC(*m_windows, Distribution);
        QVERIFY2(installed, qPrintable(installed.error()));
    }

    void cleanup()
    {
        futureSynchronizer()->waitForFinished();
        // A row skipped for want of cmake ends before it has made a device.
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
    }

    // The row's name is more than a label: stop() derives the project directory from it, so the
    // names must stay distinct.
    void stop_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("cmake");
        QTest::addColumn<bool>("kill");
        for (const bool bridge : {false, true}) {
            for (const bool cmake : {false, true}) {
                for (const bool kill : {false, true}) {
                    QTest::addRow("%s, %s, %s", bridge ? "bridge" : "kill program",
                                  cmake ? "cmake --build" : "sh -c make", kill ? "Kill" : "Interrupt")
                        << bridge << cmake << kill;
                }
            }
        }
    }

    void stop()
    {
        QFETCH(bool, bridge);
        QFETCH(bool, cmake);
        QFETCH(bool, kill);
        if (cmake && !QFile::exists("/usr/bin/cmake"))
            QSKIP("cmake is not installed");

        m_device = WslDevice::create();
        setDistribution(m_device, Distribution);
        // The project belongs to the one who wrote it, which is root inside.
        m_device->userName.setValue("root");
        DeviceManager::instance()->addDevice(m_device);
        const std::shared_ptr<DeviceFileAccess> access = [this] {
            std::shared_ptr<DeviceFileAccess> result;
            // The file access is obtained on a thread of its own, and join() ensures that the
            // result is complete before it is read here.
            std::thread([&] { result = m_device->fileAccess(); }).join();
            return result;
        }();
        QVERIFY(access);
        if (!bridge) {
            // Without the bridge a signal takes the kill road.
            m_device->setFileAccessFactory([] { return std::make_shared<DeviceFileAccess>(); });
        } else {
            // Without this check a row could pass over the other road although its name says
            // bridge.
            QVERIFY(asBridge(access));
        }

        // The row "bridge, sh -c make, Kill" gives /tmp/stop-bridge_sh_-c_make_Kill: a directory
        // for each row, without blanks that would split the commands in the makefiles.
        const QString directory = QStringLiteral("/tmp/stop-%1").arg(QTest::currentDataTag()).replace(' ', '_').remove(',');
        QVERIFY(writeProject(directory, cmake));
        Process build;
        build.setWorkingDirectory(m_device->rootPath().withNewPath(directory));
        if (cmake) {
            // What follows "--" goes to the build tool. With -j1 the objects are built in turn, so
            // f2 is the third.
            build.setCommand(CommandLine(m_device->rootPath().withNewPath("/usr/bin/cmake"),
                                         {"--build", "build", "--", "-j1"}));
        } else {
            // Because of "&& echo done" the shell stays as the parent of make, and the word
            // appears only if make succeeds.
            build.setCommand(CommandLine(m_device->rootPath().withNewPath("/bin/sh"),
                                         {"-c", "make -j1 && echo done"}));
        }
        build.start();
        QVERIFY(build.waitForStarted(30s));
        QTRY_VERIFY_WITH_TIMEOUT(build.processId() > 0, 30000);
        const auto *launcher = build.findChild<WrappedProcessInterface *>();
        QVERIFY(launcher);
        // The launcher runs on the host, and the namespace its children are put into can differ
        // from its own, hence pid_for_children.
        const QString pidNamespace = readLink(QString("/proc/%1/ns/pid_for_children").arg(launcher->launcherProcessId()));
        QVERIFY(!pidNamespace.isEmpty());
        const QString project = m_windows->distributionRoot(Distribution) + directory;

        // Once a few objects are built, and a compiler runs.
        const QString built = m_windows->distributionRoot(Distribution) + directory
                              + (cmake ? "/build/CMakeFiles/prog.dir/f2.c.o" : "/f2.o");
        // The wait also ends when the build does, so that a build that failed early is reported
        // below with its output and not as a timeout.
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(built) || build.state() == QProcess::NotRunning,
                                  qPrintable(built), 30000);
        QVERIFY2(build.state() == QProcess::Running,
                 qPrintable(build.exitMessage() + build.cleanedStdOut() + build.cleanedStdErr()));
        // A sleep in the project means that the slow script is in its delay, so the stop falls in
        // the middle of a compilation.
        QTRY_VERIFY_WITH_TIMEOUT(buildProcesses(pidNamespace, project).contains("sleep"), 5000);
        const QStringList before = buildProcesses(pidNamespace, project);
        const auto isMake = [](const QString &name) { return name == "make" || name == "gmake"; };
        // Make has to be seen before the stop, or finding none afterwards would prove nothing.
        QVERIFY2(std::any_of(before.begin(), before.end(), isMake), qPrintable(before.join(' ')));

        QElapsedTimer timer;
        timer.start();
        if (kill)
            build.kill();
        else
            build.interrupt();
        // Looks only at make and the compilers, whose end is what is timed; the shell or cmake may
        // take longer and is covered by the later check for an empty list.
        const auto buildGone = [&] {
            const QStringList left = buildProcesses(pidNamespace, project);
            return std::none_of(left.begin(), left.end(), isMake)
                   && std::none_of(left.begin(), left.end(), isCompiler);
        };
        // The wait is longer than the second allowed below, so that a slow stop is reported with
        // its real duration.
        QTRY_VERIFY_WITH_TIMEOUT(buildGone(), 5000);
        const qint64 elapsed = timer.elapsed();
        qDebug() << (kill ? "killed" : "interrupted") << "the build in" << elapsed << "ms; it had"
                 << before.join(' ');
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        // The process object on the host has to notice the end too, not only the programs inside.
        QTRY_COMPARE_WITH_TIMEOUT(build.state(), QProcess::NotRunning, 10000);
        QCOMPARE(build.cleanedStdOut().contains("done"), false);
        // Nothing of the program is left, and nothing more is built.
        QTRY_VERIFY_WITH_TIMEOUT(buildProcesses(pidNamespace, project).isEmpty(), 5000);
        // Linking comes after all twelve objects, so this file would exist only if the build had
        // run to its end.
        const QString linked = m_windows->distributionRoot(Distribution) + directory
                               + (cmake ? "/build/prog" : "/prog");
        QTest::qWait(500);
        QVERIFY(!QFile::exists(linked));
    }
};

// The test uses no widgets, so it runs with a plain QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(tst_WslStopBuild)
#include "tst_wslstopbuild.moc"
