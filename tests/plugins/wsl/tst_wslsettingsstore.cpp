// The settings file of the real host program with the WSL plug-in: many processes at once, and
// damaged, unreadable and read-only files.

#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

// Starts the host program many times on temporary settings directories and reads Tarnix.ini back
// to see what survived. One test changes the file from more than 40 processes at a time; the other
// has the host write a good file, damages it or takes rights away, and compares the outcome with a
// table row. The tests share only the simulated Windows, whose distributions initTestCase makes.
// Since each run of a test begins with an empty settings directory, the distributions it marks as
// known before the first start decide which devices the start-up detection makes.
class tst_WslSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void concurrentProcessesLoseNothing();
    void damagedFile_data();
    void damagedFile();

private:
    std::unique_ptr<SimulatedWindows> m_windows;
};

void tst_WslSettingsStore::initTestCase()
{
    // Checked first, so that a program that was not built is reported once with its path and not
    // as a string of failed starts.
    QVERIFY2(QFileInfo(tarnixProgram()).isExecutable(), qPrintable(tarnixProgram()));
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    // The number is padded to two digits, so 3 gives "D03". deviceName has to build the same
    // names.
    for (int i = 1; i <= 20; ++i)
        QVERIFY(m_windows->addDistribution(QString("D%1").arg(i, 2, 10, QChar('0'))));
    // Kept apart from the D distributions: these three serve the "wsl-add" commands, one for each
    // round.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(m_windows->addDistribution(QString("X%1").arg(i)));
}

// The device id is this name with "wsl." in front, so device 3 is "wsl.D03".
static QString deviceName(int i)
{
    return QString("D%1").arg(i, 2, 10, QChar('0'));
}

// Starts every command at once, each its own host process, and waits for all.
static QList<TarnixRun> runAtOnce(const QString &settingsDir, const QList<QStringList> &commands)
{
    // A QProcess can be neither copied nor moved, hence the pointers, and a QList would need
    // elements that can be copied.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : commands) {
        auto process = std::make_unique<QProcess>();
        // start does not wait for the program to end, so the processes overlap; the waiting begins
        // after the last one has been started.
        process->start(tarnixProgram(), QStringList {"--settings-dir", settingsDir} + arguments);
        processes.push_back(std::move(process));
    }
    QList<TarnixRun> runs;
    // The results keep the order of the commands, so runs.at(i) belongs to commands.at(i). Callers
    // rely on that.
    for (const std::unique_ptr<QProcess> &process : processes) {
        TarnixRun run;
        // The limit of two minutes holds for each wait, not for the whole batch. A program that
        // could not be started gets here too, so callers have to look at the error text as well as
        // at the exit code.
        if (!process->waitForFinished(120000)) {
            process->kill();
            // Waits for the kill to take effect, so that the exit status and the output read below
            // are final.
            process->waitForFinished();
            run.error = "did not finish: " + process->arguments().join(' ');
        }
        // A crash or a kill becomes -1, which no expected exit code equals.
        run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        run.out = QString::fromUtf8(process->readAllStandardOutput());
        run.err = QString::fromUtf8(process->readAllStandardError());
        runs.append(run);
    }
    return runs;
}

// Finds devices by a stored value instead of by id, because the id that "wsl-add" chooses is not
// known beforehand. More than one match shows a duplicate, none a lost device.
static QStringList groupsWith(QSettings &file, const QString &key, const QString &value)
{
    QStringList found;
    for (const QString &group : file.childGroups()) {
        if (file.value(group + '/' + key).toString() == value)
            found.append(group);
    }
    return found;
}

void tst_WslSettingsStore::concurrentProcessesLoseNothing()
{
    QTemporaryDir settings;
    QVERIFY(settings.isValid());
    // The X distributions are known, so only wsl-add makes their devices.
    QVERIFY(writeKnownDistributions(settings.path(), {"X1", "X2", "X3"}));
    // One start on its own makes the 20 devices before the processes compete, so each "device-set"
    // has something to change. The count also shows that the X distributions were left out.
    const TarnixRun first = runTarnix(settings.path(), {"devices"});
    QVERIFY2(first.exitCode == 0, qPrintable(first.error + first.err));
    QVERIFY2(first.out.startsWith("Devices: 20\n"), qPrintable(first.out));

    QString added; // the device wsl-add made in the round before
    for (int round = 1; round <= 3; ++round) {
        // 20 changes of 20 devices, 20 settings, an addition and a removal, all at once.
        QList<QStringList> commands;
        // Adds two commands for each number, so they take the indexes 0 to 39. The "wsl-add" then
        // sits at 40 and, from the second round on, the removal at 41.
        for (int i = 1; i <= 20; ++i) {
            // The value carries the round, so what an earlier round left cannot pass for a
            // success: device 7 gets "user2-7" in round 2, after "user1-7".
            commands.append({"device-set", "wsl." + deviceName(i), "WslDeviceUserName",
                             QString("user%1-%2").arg(round).arg(i)});
            commands.append({"settings-set", QString("Round%1/Key%2").arg(round).arg(i),
                             QString("value %1").arg(i)});
        }
        commands.append({"wsl-add", QString("X%1").arg(round)});
        // Removes the device of the round before while a new one is being added, so two processes
        // change the set of devices at the same time.
        if (!added.isEmpty())
            commands.append({"device-remove", added});
        const QList<TarnixRun> runs = runAtOnce(settings.path(), commands);
        for (qsizetype i = 0; i < runs.size(); ++i) {
            QVERIFY2(runs.at(i).error.isEmpty() && runs.at(i).exitCode == 0,
                     qPrintable(commands.at(i).join(' ') + ": " + runs.at(i).error
                                + runs.at(i).err));
        }
        // Index 40 is the "wsl-add", after 20 times two commands. Changing what the loop above
        // appends moves it.
        const QString addedOut = runs.at(40).out;
        const QString previous = added;
        added = addedOut.section('\t', 0, 0);
        QVERIFY2(!added.isEmpty(), qPrintable(addedOut));

        // Opened after all processes of the round have ended, so it shows the combined result of
        // their writes.
        QSettings file(settings.filePath("Tarnix.ini"), QSettings::IniFormat);
        for (int i = 1; i <= 20; ++i) {
            QCOMPARE(file.value("Device.wsl." + deviceName(i) + "/WslDeviceUserName").toString(),
                     QString("user%1-%2").arg(round).arg(i));
            QCOMPARE(file.value(QString("Round%1/Key%2").arg(round).arg(i)).toString(),
                     QString("value %1").arg(i));
        }
        // Exactly one: the new device was neither lost to another process's write nor stored
        // twice.
        QCOMPARE(groupsWith(file, "WslDeviceDistribution", QString("X%1").arg(round)).size(), 1);
        // A process that wrote back an old view of the file would bring the removed device to life
        // again. In the first round there is nothing to look for.
        if (!previous.isEmpty()) {
            QVERIFY(groupsWith(file, "WslDeviceDistribution", QString("X%1").arg(round - 1))
                        .isEmpty());
        }
        // What earlier rounds set stays.
        if (round > 1)
            QCOMPARE(file.value(QString("Round%1/Key7").arg(round - 1)).toString(),
                     QString("value 7"));
    }
}

// Root runs the program directly, as the user of the test. OrdinaryUser goes through setpriv,
// because root may read and write files whatever their permissions say, and a refusal could not be
// tested.
enum class Runner { Root, OrdinaryUser };
// Lets the enum be held in a QVariant, which a test data column needs.
Q_DECLARE_METATYPE(Runner)

static QByteArray readFile(const QString &fileName)
{
    // A file that cannot be opened gives the same empty result as an empty one.
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static bool writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// The damaged file, made from one that the host wrote with three devices whose user names were
// set.
static QByteArray damaged(const QByteArray &good, const QString &damage, bool *ok)
{
    *ok = true;
    // Keeps everything before the text plus the given number of its characters. A text that is not
    // found turns ok false, and the returned bytes are then of no use.
    const auto at = [&](const QByteArray &text, int extra) {
        const qsizetype index = good.indexOf(text);
        *ok = *ok && index >= 0;
        return good.left(index + extra);
    };
    // 8 characters leave "WslDevic", a line without an equals sign.
    if (damage == "cut in a key")
        return at("WslDeviceUserName=carol", 8);
    // 20 characters leave "WslDeviceUserName=ca": still a setting in form, but with a shortened
    // value and no end of line.
    if (damage == "cut in a value")
        return at("WslDeviceUserName=carol", 20);
    // 9 characters leave "[Device.w", a group name that is never closed, so nothing of the third
    // device remains.
    if (damage == "cut in a group name")
        return at("[Device.wsl.D03]", 9);
    if (damage == "line that is no setting") {
        QByteArray text = good;
        text.replace("[Device.wsl.D02]\n", "[Device.wsl.D02]\nthis is no setting\n");
        return text;
    }
    if (damage == "device without a type") {
        QByteArray text = good;
        const qsizetype group = text.indexOf("[Device.wsl.D02]");
        // The search starts at the group of D02; from the start of the file it would find the type
        // of D01.
        const qsizetype type = text.indexOf("Type=WslDeviceType\n", group);
        *ok = group >= 0 && type > group;
        return text.remove(type, qstrlen("Type=WslDeviceType\n"));
    }
    *ok = false;
    // A damage name that is not handled fails the test through ok, so a misspelt row cannot pass
    // with an undamaged file.
    return {};
}

// Takes the names straight from the text of the file, where the list is one line:
// "KnownDistributions=D04, D05" gives D04 and D05.
static QStringList knownFrom(const QByteArray &good)
{
    const qsizetype start = good.indexOf("KnownDistributions=");
    const QByteArray line = good.mid(start, good.indexOf('\n', start) - start);
    return QString::fromUtf8(line.mid(qstrlen("KnownDistributions="))).split(", ");
}

// The same three devices in the older form, one list, optionally damaged.
static bool writeOldForm(const QString &fileName, const QByteArray &good, const QString &damage)
{
    // QSettings parses files, not bytes in memory, so the good content goes into a file beside the
    // real one for a moment.
    const QString newForm = fileName + ".new";
    if (!writeFile(newForm, good))
        return false;
    QVariantList list;
    {
        QSettings read(newForm, QSettings::IniFormat);
        for (const QString &group : read.childGroups()) {
            if (!group.startsWith("Device."))
                continue;
            QVariantMap map;
            // Inside the group allKeys gives bare names such as "WslDeviceUserName", which become
            // the keys of the map. Without the endGroup the next group would be looked up inside
            // this one.
            read.beginGroup(group);
            for (const QString &key : read.allKeys())
                map.insert(key, read.value(key));
            read.endGroup();
            list.append(map);
        }
    }
    QFile::remove(newForm);
    // The rows count on three entries, and the replacement below needs a second one.
    if (list.size() != 3)
        return false;
    // Puts a plain string where the map of D02 was; the row then expects D01 and D03 to survive.
    if (damage == "old list with an entry that is no device")
        list[1] = QString("no device");
    {
        // The new form has to go first, or QSettings would keep its device groups beside the old
        // list. The block ends before the file is read again because QSettings writes its changes
        // at the latest when it is destroyed.
        QFile::remove(fileName);
        QSettings write(fileName, QSettings::IniFormat);
        write.setValue("DeviceManager/Devices", list);
        write.setValue("Wsl/KnownDistributions", knownFrom(good));
    }
    if (damage == "old list cut short") {
        // In the third entry: the last one that names D03.
        const QByteArray text = readFile(fileName);
        // 200 bytes past the last "@Variant(" the third entry has begun but is not complete. The
        // first two stay whole, and whatever follows in the file is lost as well.
        const qsizetype cut = text.lastIndexOf("@Variant(");
        return cut > 0 && writeFile(fileName, text.left(cut + 200));
    }
    return true;
}

// The row names are more than labels: damaged and writeOldForm choose the damage by them, and
// damagedFile looks at how they begin to pick the set-up. Renaming a row changes or breaks what it
// tests.
void tst_WslSettingsStore::damagedFile_data()
{
    QTest::addColumn<Runner>("runner");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("copied");
    // The devices (distribution = user name) that are still there, with their settings.
    QTest::addColumn<QStringList>("kept");

    const QStringList devices {"devices"};
    const QString fully = "could not be read fully (";
    // The cut costs D03 only its user name, as its type stands earlier in the group. "D03="
    // therefore expects the device to be listed with an empty name.
    QTest::newRow("cut in a key") << Runner::Root << devices << 0
                                  << fully + "some lines are no settings" << true
                                  << QStringList {"D01=alice", "D02=bob", "D03="};
    // D03 is not in the list of kept devices, which means that nothing is checked about it, not
    // that it must be gone.
    QTest::newRow("cut in a value") << Runner::Root << devices << 0
                                    << fully + "it ends in the middle of a line" << true
                                    << QStringList {"D01=alice", "D02=bob"};
    QTest::newRow("cut in a group name")
        << Runner::Root << devices << 0 << fully + "some lines are no settings" << true
        << QStringList {"D01=alice", "D02=bob"};
    QTest::newRow("line that is no setting")
        << Runner::Root << devices << 0 << fully + "some lines are no settings" << true
        << QStringList {"D01=alice", "D02=bob", "D03=carol"};
    QTest::newRow("device without a type")
        << Runner::Root << devices << 0 << fully + "the stored devices wsl.D02 have no type"
        << true << QStringList {"D01=alice", "D03=carol"};
    // Two things are wrong with this file, and both have to appear in the one message, joined by a
    // semicolon.
    QTest::newRow("old list cut short")
        << Runner::Root << devices << 0
        << fully + "it ends in the middle of a line; 1 of the 3 entries of "
                   "\"DeviceManager/Devices\" are no devices"
        << true << QStringList {"D01=alice", "D02=bob"};
    QTest::newRow("old list with an entry that is no device")
        << Runner::Root << devices << 0
        << fully + "1 of the 3 entries of \"DeviceManager/Devices\" are no devices" << true
        << QStringList {"D01=alice", "D03=carol"};
    // The older form by itself is no damage: it is read without a message and without a copy.
    QTest::newRow("old list intact") << Runner::Root << devices << 0 << QString() << false
                                     << QStringList {"D01=alice", "D02=bob", "D03=carol"};

    const QString directory = "cannot be read: there is a directory in its place.";
    // Listing still ends with 0 and reports the problem, while getting or setting a value, as in
    // the next two rows, ends with 1.
    QTest::newRow("directory, listing") << Runner::Root << devices << 0 << directory << false
                                        << QStringList();
    QTest::newRow("directory, get")
        << Runner::Root << QStringList {"settings-get", "Wsl/KnownDistributions"} << 1
        << directory << false << QStringList();
    QTest::newRow("directory, set")
        << Runner::Root << QStringList {"settings-set", "A/B", "c"} << 1
        << "The settings could not be saved to" << false << QStringList();

    const QString unreadable = "cannot be read: Permission denied.";
    QTest::newRow("unreadable, get")
        << Runner::OrdinaryUser << QStringList {"settings-get", "Wsl/KnownDistributions"} << 1
        << unreadable << false << QStringList();
    QTest::newRow("unreadable, set")
        << Runner::OrdinaryUser << QStringList {"settings-set", "A/B", "c"} << 1
        << "The settings could not be saved to" << false << QStringList();

    // Reading a file that cannot be written is nothing to report, so standard error has to stay
    // empty until a change is tried.
    QTest::newRow("read-only, listing") << Runner::OrdinaryUser << devices << 0 << QString()
                                        << false
                                        << QStringList {"D01=alice", "D02=bob", "D03=carol"};
    QTest::newRow("read-only, get")
        << Runner::OrdinaryUser << QStringList {"settings-get", "Wsl/KnownDistributions"} << 0
        << QString() << false << QStringList {"D01=alice", "D02=bob", "D03=carol"};
    QTest::newRow("read-only, change")
        << Runner::OrdinaryUser << QStringList {"device-set", "wsl.D01", "WslDeviceUserName", "x"}
        << 1 << "The settings could not be saved to" << false
        << QStringList {"D01=alice", "D02=bob", "D03=carol"};
}

// The same number is written out as text in the setpriv arguments below; the two have to agree.
static constexpr uid_t nobody = 65534;

void tst_WslSettingsStore::damagedFile()
{
    QFETCH(Runner, runner);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, copied);
    QFETCH(QStringList, kept);
    const QString row = QTest::currentDataTag();

    // Giving files to another user and switching to that user both need root, so without it these
    // rows are skipped and do not fail.
    if (runner == Runner::OrdinaryUser
        && (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()))
        QSKIP("Needs root and setpriv to run the host program as an ordinary user.");

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString settings = parent.filePath("settings");
    const QString file = settings + "/Tarnix.ini";
    QVERIFY(QDir().mkpath(settings));
    // The start-up detection makes wsl.D01 to wsl.D03; the others are known already.
    QStringList others;
    for (int i = 4; i <= 20; ++i)
        others.append(deviceName(i));
    others << "X1" << "X2" << "X3";
    QVERIFY(writeKnownDistributions(settings, others));
    const QStringList users {"alice", "bob", "carol"};
    // The first of these starts also runs the detection, so it makes the devices and then names
    // the user of wsl.D01.
    for (int i = 0; i < 3; ++i) {
        const TarnixRun set = runTarnix(
            settings, {"device-set", "wsl." + deviceName(i + 1), "WslDeviceUserName", users.at(i)});
        QVERIFY2(set.exitCode == 0, qPrintable(set.error + set.err));
    }
    const QByteArray good = readFile(file);
    QVERIFY(good.contains("[Device.wsl.D03]"));

    // The order of the branches matters. The directory rows run as root too, and in the third
    // branch damaged would not know their names. The read-only and unreadable rows match no branch
    // and keep the good file.
    if (row.startsWith("old list")) {
        QVERIFY(writeOldForm(file, good, row));
    } else if (row.startsWith("directory")) {
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
    } else if (runner == Runner::Root) {
        bool ok = false;
        QVERIFY(writeFile(file, damaged(good, row, &ok)));
        QVERIFY(ok);
    }
    if (runner == Runner::OrdinaryUser) {
        // A temporary directory is closed to other users. The execute bit for others lets the
        // ordinary user pass through to the settings directory without being able to list this
        // one.
        QVERIFY(QFile::setPermissions(parent.path(), QFile::ReadOwner | QFile::WriteOwner
                                                         | QFile::ExeOwner | QFile::ExeOther));
        QVERIFY(::chown(qPrintable(settings), nobody, nobody) == 0);
        QVERIFY(::chown(qPrintable(file), nobody, nobody) == 0);
        // The ordinary user owns the file by now, so the owner's bits decide: in the unreadable
        // rows it may be written but not read, in the read-only rows the reverse.
        QVERIFY(QFile::setPermissions(file, row.startsWith("unreadable")
                                                ? QFile::WriteOwner
                                                : QFile::ReadOwner | QFile::ReadOther));
        // The directory too: QSettings would replace a read-only file in a writable one.
        QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther));
    }
    // Taken after the damage and before the command, as the measure for both the copy and the
    // unchanged file. It stays empty where a directory stands in the file's place.
    const QByteArray before = QFileInfo(file).isFile() ? readFile(file) : QByteArray();

    // Used for the command of the row and for the listing at the end, so both run as the same
    // user.
    const auto run = [&](const QStringList &arguments) {
        if (runner == Runner::Root)
            return runTarnix(settings, arguments);
        TarnixRun result;
        QProcess process;
        // Clearing the groups matters: left in root's groups, the program could get at files
        // through group rights.
        process.start("setpriv", QStringList {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              tarnixProgram(), "--settings-dir", settings}
                                     + arguments);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            result.error = "did not finish";
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    };

    const TarnixRun result = run(command);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.exitCode == exitCode, qPrintable(QString::number(result.exitCode) + ": "
                                                     + result.err));
    // A row without a message demands that standard error is completely empty.
    if (message.isEmpty()) {
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    } else {
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        // Said once, not once per character or per device.
        QVERIFY2(result.err.count(message) == 1, qPrintable(result.err));
        // The two kinds of read error must not appear together. Neither has to appear, since some
        // rows only expect that saving failed.
        QVERIFY2(result.err.count("could not be read fully") + result.err.count("cannot be read:")
                     <= 1,
                 qPrintable(result.err));
    }
    // The copy has to exist exactly in the rows that say so, and it must hold the damaged bytes as
    // they were before the command.
    QCOMPARE(QFileInfo::exists(file + ".unreadable"), copied);
    if (copied)
        QCOMPARE(readFile(file + ".unreadable"), before);
    QVERIFY(!QFileInfo::exists(file + ".unreadable.2"));
    // The host program must not remove the directory to make room for a new file.
    if (row.startsWith("directory"))
        QVERIFY(QFileInfo(file).isDir());
    if (runner == Runner::OrdinaryUser)
        QCOMPARE(readFile(file), before); // (read as root)

    // Every readable device is there, with what was set for it.
    const TarnixRun listing = run({"devices"});
    for (const QString &device : kept) {
        // An entry such as "D01=alice" splits into the id "wsl.D01" and the user name "alice".
        const QString id = "wsl." + device.section('=', 0, 0);
        // The line break before the id and the tab after it make this match a whole entry, not an
        // id that merely begins the same way.
        QVERIFY2(listing.out.contains("\n  " + id + '\t'), qPrintable(listing.out));
        // The details of a device start at its id in brackets and end at the first blank line.
        // Looking only there keeps another device's user name from satisfying the check.
        const qsizetype section = listing.out.indexOf(QString("(%1)\n").arg(id));
        QVERIFY2(section >= 0, qPrintable(listing.out));
        const QString settingsOfDevice = listing.out.mid(section).section("\n\n", 0, 0);
        QVERIFY2(settingsOfDevice.split('\n').contains("  WslDeviceUserName = "
                                                       + device.section('=', 1)),
                 qPrintable(settingsOfDevice));
    }
    // A second start makes no second copy of a file that stayed as it was.
    QVERIFY(!QFileInfo::exists(file + ".unreadable.2"));
}

QTEST_GUILESS_MAIN(tst_WslSettingsStore)

#include "tst_wslsettingsstore.moc"
