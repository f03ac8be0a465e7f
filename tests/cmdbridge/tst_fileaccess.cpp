// The client's FileAccess against a bridge run as a child program on this machine's paths:
// the operations, the lookup and start-up errors, signals, watching, deployment.
#include "bridgetestsupport.h"

#include <host/devices/filepathwatcher.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tarnix;
using namespace BridgeTestSupport;
using CmdBridge::FileAccess;

// These tests share one bridge and one directory from initTestCase to cleanupTestCase; those about
// start-up and deployment make their own FileAccess. Files are often set up or checked with Qt or
// system calls on the same paths, so that a mistake made both when writing and when reading
// through the bridge still shows. The directory is not emptied between tests, so a new test needs
// file names of its own.
class tst_FileAccess : public QObject
{
    Q_OBJECT

private:
    LocalBridge m_bridge;
    QTemporaryDir m_dir;

    // An empty name gives the directory itself, which several tests use.
    FilePath path(const QString &name) const { return FilePath::fromString(m_dir.filePath(name)); }
    // Valid from a successful initTestCase until cleanupTestCase drops the bridge.
    FileAccess &access() { return *m_bridge.access; }

    // Replaces what is there, as WriteOnly truncates. The data is flushed when f is destroyed on
    // return, so the bridge can look at the file right after the call.
    static bool writeLocal(const QString &fileName, const QByteArray &data)
    {
        QFile f(fileName);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(!hostBridge().isEmpty());
        const Result<> started = m_bridge.start();
        QVERIFY2(started, qPrintable(started.error()));
        QVERIFY(access().bridgePid() > 0);
    }

    void lookup_data()
    {
        // The enums travel as int, which Qt Test can store without registration, and are cast back
        // in lookup().
        QTest::addColumn<int>("osType");
        QTest::addColumn<int>("arch");
        QTest::addColumn<QString>("directory"); // empty: the build's helper directory
        QTest::addColumn<QString>("found"); // file name, or a part of the error
        QTest::newRow("x86_64") << int(OsTypeLinux) << int(OsArchAMD64) << QString() << "cmdbridge-x86_64";
        QTest::newRow("no bridge for x86") << int(OsTypeLinux) << int(OsArchX86) << QString() << "no command bridge";
        QTest::newRow("no bridge for riscv") << int(OsTypeLinux) << int(OsArchRiscv64) << QString()
                                             << "no command bridge";
        QTest::newRow("not Linux") << int(OsTypeWindows) << int(OsArchAMD64) << QString() << "no command bridge";
        // Here the system and architecture are supported but the file is not there, which must
        // give another error than an unsupported pair.
        QTest::newRow("empty directory") << int(OsTypeLinux) << int(OsArchAMD64) << "/nonexistent dir" << "is missing";
    }

    void lookup()
    {
        QFETCH(int, osType);
        QFETCH(int, arch);
        QFETCH(QString, directory);
        QFETCH(QString, found);
        const FilePath dir = directory.isEmpty() ? helperDirectory() : FilePath::fromString(directory);
        const Result<FilePath> bridge = FileAccess::bridgeExecutable(OsType(osType), OsArch(arch), dir);
        // The expected text picks the branch: a name starting with cmdbridge- is a file to be
        // found, anything else a part of the error.
        if (found.startsWith("cmdbridge-")) {
            QVERIFY2(bridge, qPrintable(bridge.error()));
            QCOMPARE(bridge->fileName(), found);
            QVERIFY(QFileInfo(bridge->nativePath()).isExecutable());
        } else {
            QVERIFY(!bridge);
            QVERIFY2(bridge.error().contains(found), qPrintable(bridge.error()));
        }
    }

    // Programs that are no bridge of this version fail the start with a message, and never
    // count as a bridge that ended.
    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing program") << "/nonexistent/cmdbridge" << QStringList() << "could not be started";
        QTest::newRow("ends at once") << "/bin/true" << QStringList() << "exit code 0";
        // cat sends the client's own Hello back: a well-formed frame of the wrong type.
        QTest::newRow("echoes the handshake") << "/bin/cat" << QStringList() << "is no command bridge";
        QTest::newRow("hangs") << "/bin/sleep" << QStringList{"30"} << "did not answer within 500 ms";
        // Twelve zero bytes are as long as one frame header. The sleep keeps the program alive
        // past the 500 ms limit, so the error has to come from the bytes and not from an exit.
        QTest::newRow("prints garbage") << "/bin/sh" << QStringList{"-c", "head -c 12 /dev/zero; sleep 5"}
                                        << "no command bridge";
    }

    void startFailures()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        int exits = 0;
        FileAccess failing([&exits] { ++exits; });
        // Has to come before init(), and the number is repeated in the message expected from the
        // "hangs" row.
        failing.setStartTimeout(std::chrono::milliseconds(500));
        // init takes no arguments: a script stands in for the program where it needs some.
        FilePath executable = FilePath::fromString(program);
        QTemporaryDir scriptDir;
        if (!arguments.isEmpty()) {
            const QString script = scriptDir.filePath("fake-bridge");
            // For the "hangs" row this writes exec /bin/sleep '30'. exec puts the program in the
            // shell's place, so the client deals with it directly. The plain quoting means that no
            // argument may contain a single quote.
            QVERIFY(writeLocal(script, "#!/bin/sh\nexec " + program.toUtf8() + " '" + arguments.join("' '").toUtf8() + "'\n"));
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            executable = FilePath::fromString(script);
        }
        const Result<> started = failing.init(executable, Environment::systemEnvironment(), false);
        QVERIFY(!started);
        QVERIFY2(started.error().contains(message), qPrintable(started.error()));
        // A client whose start failed has to answer false and not wait for a bridge.
        QVERIFY(!failing.exists(FilePath::fromString("/")));
        // The handler is for a bridge that was running; a failed start is reported by init()
        // alone.
        QCOMPARE(exits, 0);
    }

    void tests()
    {
        QVERIFY(writeLocal(m_dir.filePath("file"), "abc"));
        QVERIFY(QFile::link(m_dir.filePath("file"), m_dir.filePath("link")));
        QVERIFY(QFile::link(m_dir.filePath("gone"), m_dir.filePath("dangling")));
        QVERIFY(QDir(m_dir.path()).mkdir("dir"));
        QVERIFY(writeLocal(m_dir.filePath("script"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(m_dir.filePath("script"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QVERIFY(access().exists(path("file")));
        QVERIFY(access().isFile(path("file")));
        QVERIFY(!access().isDirectory(path("file")));
        QVERIFY(access().isDirectory(path("dir")));
        QVERIFY(access().isReadableDirectory(path("dir")));
        QVERIFY(access().isWritableDirectory(path("dir")));
        // isSymLink() looks at the link itself, isFile() and exists() at what it leads to; so
        // "dangling" is a link and yet does not exist.
        QVERIFY(access().isSymLink(path("link")));
        QVERIFY(access().isFile(path("link")));
        QVERIFY(access().isSymLink(path("dangling")));
        QVERIFY(!access().exists(path("dangling")));
        QVERIFY(access().isExecutableFile(path("script")));
        QVERIFY(!access().isExecutableFile(path("file")));
        // A directory has execute bits too, so the bits alone do not decide.
        QVERIFY(!access().isExecutableFile(path("dir")));
        QVERIFY(access().isReadableFile(path("file")));
        QVERIFY(access().isWritableFile(path("file")));
        QVERIFY(!access().exists(path("missing")));
        // Odd names travel as they are.
        const QString odd = "a b'c\"d$e\n;f*";
        // Quotes, a newline, ; and * would be changed or acted upon if the name passed unquoted
        // through a shell or a line-based format.
        QVERIFY(writeLocal(m_dir.filePath(odd), "x"));
        QVERIFY(access().isFile(path(odd)));
    }

    void metadata()
    {
        QVERIFY(writeLocal(m_dir.filePath("meta"), QByteArray(1234, 'm')));
        QVERIFY(QFile::setPermissions(m_dir.filePath("meta"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QFileInfo local(m_dir.filePath("meta"));
        // The fallbacks here and below are there to make a failed call differ from the expected
        // value.
        QCOMPARE(access().fileSize(path("meta")).value_or(-1), 1234);
        QCOMPARE(access().lastModified(path("meta")).value_or(QDateTime()), local.lastModified());
        QCOMPARE(access().ownerId(path("meta")).value_or(99999), local.ownerId());
        QCOMPARE(access().groupId(path("meta")).value_or(99999), local.groupId());
        QCOMPARE(access().owner(path("meta")).value_or(QString()), local.owner());
        QCOMPARE(access().group(path("meta")).value_or(QString()), local.group());
        const QFile::Permissions expected = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        // Masks out Qt's User flags, which speak of the current user and not of the file's mode.
        const QFile::Permissions others = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                                          | QFile::ExeOther;
        QCOMPARE(access().permissions(path("meta")).value_or(QFile::Permissions()) & others, expected);
        QVERIFY(access().setPermissions(path("meta"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_dir.filePath("meta")).constData(), &st), 0);
        // Owner read and execute are 0400 + 0100; ReadUser adds no further bit. The mask 07777
        // would also show a stray set-user-id, set-group-id or sticky bit.
        QCOMPARE(st.st_mode & 07777, 0500u);

        const Result<FilePathInfo> info = access().filePathInfo(path("meta"));
        QVERIFY(info);
        QVERIFY(info->isFile());
        QCOMPARE(info->size, 1234);
        // Checked before the hard link below is made, which raises the count to 2.
        QCOMPARE(info->linkCount, 1);
        // Asking for the info of a missing file succeeds and says that it does not exist, while
        // fileSize() has no such answer and fails.
        const Result<FilePathInfo> missing = access().filePathInfo(path("missing"));
        QVERIFY(missing);
        QVERIFY(!missing->exists());
        QVERIFY(!access().fileSize(path("missing")));
        QVERIFY(access().fileSize(path("missing")).error().contains("does not exist"));

        QVERIFY(::link(QFile::encodeName(m_dir.filePath("meta")).constData(),
                       QFile::encodeName(m_dir.filePath("meta-hard")).constData()) == 0);
        QVERIFY(access().hasHardLinks(path("meta")));
        QVERIFY(access().isSameFile(path("meta"), path("meta-hard")));
        // Different fallbacks, so that two failed calls do not compare equal.
        QCOMPARE(access().fileId(path("meta")).value_or("a"), access().fileId(path("meta-hard")).value_or("b"));
        QVERIFY(!access().isSameFile(path("meta"), path("file")));
        QVERIFY(access().bytesAvailable(path("")).value_or(-1) > 0);
    }

    void contents()
    {
        const QByteArray data = QByteArray("0123456789").repeated(300000); // 3 MB: several chunks
        QCOMPARE(access().writeFileContents(path("big"), data).value_or(-1), data.size());
        QCOMPARE(access().fileContents(path("big"), -1, 0).value_or(QByteArray()), data);
        // The limit comes before the offset: 5 bytes from position 3.
        QCOMPARE(access().fileContents(path("big"), 5, 3).value_or(QByteArray()), QByteArray("34567"));
        // Past the end is an empty success. The fallback "x" tells it from an error, which an
        // empty fallback would hide.
        QCOMPARE(access().fileContents(path("big"), 10, data.size() + 10).value_or("x"), QByteArray());
        QCOMPARE(access().fileContents(path("big"), 0, 0).value_or("x"), QByteArray());
        QCOMPARE(access().writeFileContents(path("empty"), {}).value_or(-1), 0);
        QCOMPARE(QFileInfo(m_dir.filePath("empty")).size(), 0);
        const Result<QByteArray> missing = access().fileContents(path("missing"), -1, 0);
        QVERIFY(missing.error().contains("does not exist"));
        QVERIFY(access().fileContents(path(""), -1, 0).error().contains("is a directory"));
        QVERIFY(!access().writeFileContents(path("no/such/dir/x"), "a"));
    }

    void changes()
    {
        QVERIFY(access().createDirectory(path("a/b/c")));
        QVERIFY(QFileInfo(m_dir.filePath("a/b/c")).isDir());
        // Creating what already exists counts as success, as with mkdir -p.
        QVERIFY(access().createDirectory(path("a/b/c")));
        QVERIFY(access().ensureExistingFile(path("a/f")));
        QVERIFY(writeLocal(m_dir.filePath("a/f"), "keep"));
        QVERIFY(access().ensureExistingFile(path("a/f")));
        // Still the 4 bytes of "keep": an existing file is not truncated.
        QCOMPARE(QFileInfo(m_dir.filePath("a/f")).size(), 4);
        QVERIFY(!access().ensureExistingFile(path("a/b")));
        QVERIFY(access().copyFile(path("a/f"), path("a/g")));
        QCOMPARE(QFileInfo(m_dir.filePath("a/g")).size(), 4);
        QVERIFY(access().copyFile(path("missing"), path("a/h")).error().contains("does not exist"));
        QVERIFY(access().renameFile(path("a/g"), path("a/h")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("a/g")));
        QVERIFY(access().createSymLink(FilePath::fromString("h"), path("a/l")));
        // The link holds the relative name h; the answer is resolved against the link's directory,
        // giving a/h.
        QCOMPARE(access().symLinkTarget(path("a/l")).value_or(FilePath()), path("a/h"));
        QVERIFY(access().symLinkTarget(path("a/h")).error().contains("not a symbolic link"));
        // Takes away the link and leaves its target, as the next check shows.
        QVERIFY(access().removeFile(path("a/l")));
        QVERIFY(QFileInfo::exists(m_dir.filePath("a/h")));
        QVERIFY(access().removeFile(path("a/b")).error().contains("is a directory"));
        QVERIFY(access().removeRecursively(path("a")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("a")));
        QVERIFY(access().removeRecursively(FilePath::fromString("/")).error().contains("root"));
        // The root by another spelling: comparing the text with "/" would not catch it.
        QVERIFY(access().removeRecursively(FilePath::fromString("/tmp/..")).error().contains("root"));

        const Result<FilePath> temp = access().createTempFile(path("tmpXXXXXX"));
        QVERIFY(temp);
        QVERIFY(QFileInfo(temp->nativePath()).isFile());
        QVERIFY(temp->fileName().startsWith("tmp"));
        QVERIFY(!temp->fileName().endsWith("XXXXXX"));
        // With no run of X in the name, the unique part is added after a dot, so the result starts
        // with "d." and not just "d".
        const Result<FilePath> tempDir = access().createTempDir(path("d"));
        QVERIFY(tempDir);
        QVERIFY(tempDir->fileName().startsWith("d."));
        QVERIFY(QFileInfo(tempDir->nativePath()).isDir());
    }

    void iterate()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("sub/deeper"));
        QVERIFY(writeLocal(dir.filePath("one.txt"), "1"));
        QVERIFY(writeLocal(dir.filePath("two.cpp"), "22"));
        QVERIFY(writeLocal(dir.filePath("sub/three.txt"), "333"));
        QVERIFY(writeLocal(dir.filePath("sub/deeper/four.txt"), "4444"));
        QVERIFY(writeLocal(dir.filePath(".hidden"), "h"));
        QStringList seen;
        QMap<QString, qint64> sizes;
        const auto collect = [&](const FilePath &entry, const FilePathInfo &info) {
            seen << QDir(dir.path()).relativeFilePath(entry.path());
            // The entry was just appended, so last() is its key. The size comes with the entry and
            // needs no further call.
            sizes[seen.last()] = info.size;
            return IterationPolicy::Continue;
        };
        const FilePath root = FilePath::fromString(dir.path());
        const Result<> listed = access().iterateDirectory(root, collect, FileFilter({"*.txt"}, QDir::Files, true));
        QVERIFY2(listed, qPrintable(listed.error()));
        // Sorted, as the order of a directory listing is not fixed.
        seen.sort();
        QCOMPARE(seen, QStringList({"one.txt", "sub/deeper/four.txt", "sub/three.txt"}));
        QCOMPARE(sizes.value("sub/deeper/four.txt"), 4);
        seen.clear();
        // Not recursive unless asked for: sub is listed, sub/deeper is not.
        QVERIFY(access().iterateDirectory(root, collect, FileFilter({}, QDir::Dirs | QDir::NoDotAndDotDot)));
        QCOMPARE(seen, QStringList({"sub"}));
        int calls = 0;
        // Stop has to hold after the first entry, although the directory has more.
        QVERIFY(access().iterateDirectory(
            root, [&](const FilePath &, const FilePathInfo &) { ++calls; return IterationPolicy::Stop; }, FileFilter()));
        QCOMPARE(calls, 1);
        QVERIFY(access().iterateDirectory(root.pathAppended("nope"), collect, FileFilter()).error().contains("does not exist"));
        QVERIFY(!access().iterateDirectory(root.pathAppended("one.txt"), collect, FileFilter()));
    }

    void environment()
    {
        const Result<Environment> env = access().deviceEnvironment();
        QVERIFY(env);
        // The bridge is a child on this machine, so it has to report the PATH of the test.
        QCOMPARE(env->value("PATH"), Environment::systemEnvironment().value("PATH"));
        QCOMPARE(env->osType(), OsTypeLinux);
    }

    void processSignals()
    {
        // kill() would take these as the caller's process group and as every process it may
        // signal, so they have to be refused before that.
        QVERIFY(access().signalProcess(0, ControlSignal::Kill).error().contains("Refusing"));
        QVERIFY(access().signalProcess(-1, ControlSignal::Kill).error().contains("Refusing"));
        QProcess sleeper;
        sleeper.start("/bin/sleep", {"30"});
        QVERIFY(sleeper.waitForStarted());
        QVERIFY(access().signalProcess(int(sleeper.processId()), ControlSignal::Terminate));
        QVERIFY(sleeper.waitForFinished(5000));
        // Qt reports an end by a signal as CrashExit; a sleep that ran out by itself would be
        // NormalExit.
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
        // The process is gone now: an error, and the bridge keeps serving.
        QVERIFY(!access().signalProcess(int(sleeper.processId()), ControlSignal::Terminate));
        QVERIFY(access().exists(path("")));
    }

    void watching()
    {
        QTemporaryDir dir;
        const FilePath watched = FilePath::fromString(dir.path());
        // The handler may run in another thread than the test, so both lock this around events.
        QMutex mutex;
        QList<QPair<int, QString>> events;
        Result<std::unique_ptr<FilePathWatcher>> watcher = access().watchWithEvents(
            watched, [&](CmdBridge::Protocol::WatchEventKind kind, const FilePath &changed) {
                QMutexLocker locker(&mutex);
                events.append({int(kind), changed.fileName()});
            });
        QVERIFY2(watcher, qPrintable(watcher.error()));
        QSignalSpy spy(watcher->get(), &FilePathWatcher::pathChanged);
        QVERIFY(writeLocal(dir.filePath("w"), "1"));
        QVERIFY(QFile::remove(dir.filePath("w")));
        using Kind = CmdBridge::Protocol::WatchEventKind;
        // Writing and removing one file gives these three in this order. The whole list is
        // compared, so a doubled event fails too.
        const QList<QPair<int, QString>> expected{{int(Kind::Created), "w"}, {int(Kind::Changed), "w"},
                                                  {int(Kind::Removed), "w"}};
        QTRY_COMPARE_WITH_TIMEOUT([&] { QMutexLocker l(&mutex); return events; }(), expected, 5000);
        // The signal is a second way out for the same events and may arrive later than the
        // handler's calls.
        QTRY_VERIFY(spy.size() >= 3);
        QCOMPARE(spy.first().first().value<FilePath>(), watched.pathAppended("w"));
        // Dropping the watcher ends the watch, so the file written next must leave the count at 3.
        watcher->reset();
        QVERIFY(writeLocal(dir.filePath("after"), "1"));
        QVERIFY(access().exists(watched)); // a round trip: events after the end would be in by now
        QCOMPARE([&] { QMutexLocker l(&mutex); return events.size(); }(), 3);
        QVERIFY(!access().watch(watched.pathAppended("missing")));
    }

    void deploy()
    {
        QTemporaryDir home;
        Environment env = Environment::systemEnvironment();
        // Points the cache at a temporary directory, so the user's own copy is neither used nor
        // replaced.
        env.set("HOME", home.path());
        const QString deployed = home.filePath(".cache/tarnix/" + hostBridge().fileName());

        FileAccess first([] {});
        const Result<> started = first.deployAndInit(helperDirectory(), FilePath::fromString("/"), env);
        QVERIFY2(started, qPrintable(started.error()));
        QVERIFY(first.exists(FilePath::fromString(deployed)));
        QFile copy(deployed);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QFile original(hostBridge().nativePath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
        const QDateTime written = QFileInfo(deployed).lastModified();

        // The same copy is reused: not written again.
        FileAccess second([] {});
        QVERIFY(second.deployAndInit(helperDirectory(), FilePath::fromString("/"), env));
        // The contents would be equal either way; the unchanged time is what tells reuse from a
        // rewrite.
        QCOMPARE(QFileInfo(deployed).lastModified(), written);

        // A damaged copy (a half-written one, say) is replaced, never run.
        QVERIFY(QFile::remove(deployed));
        // Written as a new file after the removal: Linux refuses to write to a program that is
        // running, and first and second still hold their bridges. If this script were run as the
        // bridge, it would exit with 3 and the start would fail.
        QVERIFY(writeLocal(deployed, "#!/bin/sh\nexit 3\n"));
        QVERIFY(QFile::setPermissions(deployed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        FileAccess third([] {});
        const Result<> redeployed = third.deployAndInit(helperDirectory(), FilePath::fromString("/"), env);
        QVERIFY2(redeployed, qPrintable(redeployed.error()));
        QCOMPARE(QFileInfo(deployed).size(), original.size());
        // Hidden files count as well, so a temporary file left over from the deployment would be
        // found.
        QCOMPARE(QDir(home.filePath(".cache/tarnix")).entryList(QDir::Files | QDir::Hidden).size(), 1);

        env.unset("HOME");
        FileAccess homeless([] {});
        QVERIFY(homeless.deployAndInit(helperDirectory(), FilePath::fromString("/"), env).error().contains("HOME"));
    }

    // A caller that knows the architecture is taken at its word: no bridge for riscv64 here,
    // whatever "uname -m" would say.
    void deployWithKnownArchitecture_data()
    {
        QTest::addColumn<int>("arch");
        QTest::addColumn<QString>("error");
        const bool arm = QSysInfo::currentCpuArchitecture() == "arm64";
        // Anything but arm64 is taken as x86_64 here.
        QTest::newRow("the host's") << int(arm ? OsArchArm64 : OsArchAMD64) << QString();
        QTest::newRow("one without a bridge") << int(OsArchRiscv64) << "riscv64";
    }
    void deployWithKnownArchitecture()
    {
        QFETCH(int, arch);
        QFETCH(QString, error);
        QTemporaryDir home;
        Environment env = Environment::systemEnvironment();
        env.set("HOME", home.path());
        FileAccess deployed([] {});
        const Result<> started
            = deployed.deployAndInit(helperDirectory(), FilePath::fromString("/"), env, OsArch(arch));
        // An empty error marks the row that has to succeed.
        if (error.isEmpty()) {
            QVERIFY2(started, qPrintable(started.error()));
            QVERIFY(deployed.exists(FilePath::fromString(home.filePath(".cache/tarnix/" + hostBridge().fileName()))));
        } else {
            QVERIFY(!started);
            // The message has to name both the failed step and the architecture.
            QVERIFY2(started.error().contains("Cannot deploy the command bridge")
                         && started.error().contains(error),
                     qPrintable(started.error()));
            QVERIFY(!deployed.isRunning());
        }
    }

    void cleanupTestCase()
    {
        // Closing is no exit of the bridge's own.
        m_bridge.access.reset();
        // exits can still be read after the reset. Zero also means that the shared bridge did not
        // end during the tests before.
        QCOMPARE(m_bridge.exits->load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_FileAccess)
#include "tst_fileaccess.moc"
