// The base answers of DeviceFileAccess: what a subclass gets for free from filePathInfo and the
// other operations, and the clear errors of what it does not implement.
#include <host/devices/devicefileaccess.h>

#include <QHash>
#include <QRegularExpression>
#include <QTest>

using namespace Tarnix;

namespace {

// Knows some paths' information and records what is written: the least an access can do.
class InfoOnlyAccess : public DeviceFileAccess
{
public:
    // Maps a path to the information reported for it. A path without an entry yields a
    // default-constructed FilePathInfo, whose exists() is false, so a test registers just what is
    // meant to be there.
    QHash<QString, FilePathInfo> infos;
    // Mutable because writeFileContents is const in the interface. builtOnOtherOperations reads it
    // to see whether the base class wrote anything, and what.
    mutable QHash<QString, QByteArray> written;

    Result<FilePathInfo> filePathInfo(const FilePath &filePath) const override
    {
        // An error is not the same as a missing file: here nothing is known about the path, while
        // a missing file is a successful answer that says so.
        if (filePath.path() == "/unreachable")
            return ResultError("the device is gone");
        return infos.value(filePath.path());
    }
    Result<qint64> writeFileContents(const FilePath &filePath, const QByteArray &data) const override
    {
        written.insert(filePath.path(), data);
        return data.size();
    }
    Result<Environment> deviceEnvironment() const override
    {
        Environment environment(OsTypeLinux);
        environment.set("HOME", "/home/u");
        return environment;
    }

    using DeviceFileAccess::tempFileName;
};

FilePath devicePath(const QString &path)
{
    return FilePath::fromParts(u"test", u"box", path);
}

// The size is fixed at 5, the number that testsComeFromFilePathInfo expects back from fileSize.
// That test also fetches a variable named info, which hides this function there.
FilePathInfo info(FilePathInfo::Type type, QFileDevice::Permissions permissions,
                  bool isSymLink = false, int links = 1)
{
    FilePathInfo result;
    result.type = type;
    result.permissions = permissions;
    result.isSymLink = isSymLink;
    result.linkCount = links;
    result.size = 5;
    return result;
}

} // namespace

// InfoOnlyAccess stands for a subclass with three operations overridden, a plain DeviceFileAccess
// for one with none. The first shows what the base class derives, the second what it refuses.
class tst_DeviceFileAccess : public QObject
{
    Q_OBJECT

private slots:
    void testsComeFromFilePathInfo_data();
    void testsComeFromFilePathInfo();
    void unsupportedOperationsNameThePath();
    void builtOnOtherOperations();
    void tempFileNames_data();
    void tempFileNames();
};

// The answers stand in the order in which testsComeFromFilePathInfo puts its questions; a new
// question has to be added at the same position in both places and in each row.
void tst_DeviceFileAccess::testsComeFromFilePathInfo_data()
{
    QTest::addColumn<FilePathInfo>("info");
    // exists, file, dir, link, readable file, writable file, executable, readable dir,
    // writable dir, hard links
    QTest::addColumn<QList<bool>>("answers");

    using P = QFileDevice;
    // Parentheses give ten times false; braces would be read as a list of elements.
    QTest::newRow("missing") << FilePathInfo() << QList<bool>(10, false);
    QTest::newRow("read-only file")
        << info(FilePathInfo::File, P::ReadOwner | P::ReadUser)
        << QList<bool> {true, true, false, false, true, false, false, false, false, false};
    // Separates the owner bits from the user bits. ExeOwner alone does not make the file
    // executable, while ReadUser alone makes it readable, so the answers follow the user bits.
    QTest::newRow("owner may run it, the user may not")
        << info(FilePathInfo::File, P::ExeOwner | P::ReadUser)
        << QList<bool> {true, true, false, false, true, false, false, false, false, false};
    QTest::newRow("executable file with two names")
        << info(FilePathInfo::File, P::ReadUser | P::WriteUser | P::ExeUser, false, 2)
        << QList<bool> {true, true, false, false, true, true, true, false, false, true};
    // The kind of entry matters as much as its bits: ExeUser does not turn a directory into an
    // executable file, and its three links do not count as hard links. The type is that of the
    // target, so isDirectory and isSymLink are both true.
    QTest::newRow("link to a writable directory")
        << info(FilePathInfo::Directory, P::ReadUser | P::WriteUser | P::ExeUser, true, 3)
        << QList<bool> {true, false, true, true, false, false, false, true, true, false};
    // The target is missing but the link itself is there: exists is false although isSymLink is
    // true, and ReadUser makes nothing readable.
    QTest::newRow("dangling link")
        << info(FilePathInfo::Missing, P::ReadUser, true)
        << QList<bool> {false, false, false, true, false, false, false, false, false, false};
}

void tst_DeviceFileAccess::testsComeFromFilePathInfo()
{
    QFETCH(FilePathInfo, info);
    QFETCH(QList<bool>, answers);
    InfoOnlyAccess access;
    access.infos.insert("/p", info);
    const FilePath p = devicePath("/p");
    // Compared as one list, so that a failure names the index of the wrong answer.
    const QList<bool> actual {access.exists(p),
                              access.isFile(p),
                              access.isDirectory(p),
                              access.isSymLink(p),
                              access.isReadableFile(p),
                              access.isWritableFile(p),
                              access.isExecutableFile(p),
                              access.isReadableDirectory(p),
                              access.isWritableDirectory(p),
                              access.hasHardLinks(p)};
    QCOMPARE(actual, answers);
    // With ExactMatchOnly no other file name may be tried, so the answer has to be that of
    // isExecutableFile, at index 6.
    QCOMPARE(access.refersToExecutableFile(p, FilePath::ExactMatchOnly), answers.at(6));
    if (info.exists()) {
        QCOMPARE(access.fileSize(p).value_or(-1), 5);
        QCOMPARE(access.permissions(p).value_or(QFileDevice::Permissions()), info.permissions);
    } else {
        // A missing file has no size to report, so fileSize has to fail and name the path instead
        // of returning 0.
        QVERIFY(access.fileSize(p).error().contains("test://box/p"));
    }
}

// Runs the base class with nothing overridden. Each operation that returns a Result must fail with
// the path in its text, as a bare "not supported" would not tell the user which file was meant.
void tst_DeviceFileAccess::unsupportedOperationsNameThePath()
{
    const DeviceFileAccess access;
    // The blank and the quote make it visible if a message shows the path in another form than
    // toUserOutput does.
    const FilePath p = devicePath("/some dir/f'ile");
    const QString shown = p.toUserOutput();
    const QStringList errors {
        access.createDirectory(p).error(),
        access.removeFile(p).error(),
        access.removeRecursively(p).error(),
        access.renameFile(p, devicePath("/x")).error(),
        access.createSymLink(devicePath("/x"), p).error(),
        access.symLinkTarget(p).error(),
        access.filePathInfo(p).error(),
        access.setPermissions(p, QFileDevice::ReadOwner).error(),
        access.owner(p).error(),
        access.ownerId(p).error(),
        access.group(p).error(),
        access.groupId(p).error(),
        access.bytesAvailable(p).error(),
        access.fileId(p).error(),
        access.iterateDirectory(
                  p, [](const FilePath &, const FilePathInfo &) { return IterationPolicy::Continue; },
                  FileFilter())
            .error(),
        access.fileContents(p).error(),
        access.writeFileContents(p, "x").error(),
        access.createTempFile(p).error(),
        access.createTempDir(p).error(),
        access.watch(p).error(),
        access.copyFile(p, devicePath("/x")).error(),
        access.copyRecursively(p, devicePath("/x")).error(),
    };
    for (const QString &error : errors)
        QVERIFY2(error.contains(shown), qPrintable(error));
    QVERIFY(access.watch(p).error().contains("watch"));
    // A yes-or-no question has no room for an error, so it is answered with false, by isSameFile
    // even when both paths are the same.
    QVERIFY(!access.exists(p));
    QVERIFY(!access.isSameFile(p, p));
    QVERIFY(!access.deviceEnvironment());
    QVERIFY(!access.homeDirectory());
    // Without a mapping of its own the device takes a path as it is, even one with a drive letter.
    QCOMPARE(access.mapToDevicePath("C:/x"), QString("C:/x"));
    QCOMPARE(access.processStdOutEncoding(p), QStringConverter::Utf8);
    QCOMPARE(access.processStdErrEncoding(p), QStringConverter::Utf8);
    QVERIFY(!access.supportsAtomicSaveFile(p));
    QVERIFY(access.supportsRemovingFiles());
}

// Follows operations that the base class puts together from filePathInfo, writeFileContents and
// deviceEnvironment.
void tst_DeviceFileAccess::builtOnOtherOperations()
{
    InfoOnlyAccess access;
    access.infos.insert("/file", info(FilePathInfo::File, QFileDevice::ReadUser));
    access.infos.insert("/dir", info(FilePathInfo::Directory, QFileDevice::ReadUser));

    QVERIFY(access.ensureExistingFile(devicePath("/file")));
    QVERIFY(access.written.isEmpty());
    QVERIFY(access.ensureExistingFile(devicePath("/new")));
    // The default "unwritten" tells a file that was written empty from one that was not written at
    // all.
    QCOMPARE(access.written.value("/new", "unwritten"), QByteArray());
    QVERIFY(access.ensureExistingFile(devicePath("/dir")).error().contains("is not a file"));
    // The error of filePathInfo comes through unchanged and is not taken for a missing file, which
    // would lead to a write.
    QCOMPARE(access.ensureExistingFile(devicePath("/unreachable")).error(),
             QString("the device is gone"));

    // Three refusals with different causes: a file is in the way, the directory lacks WriteUser,
    // and the missing one cannot be made because InfoOnlyAccess does not override createDirectory.
    QVERIFY(access.ensureWritableDirectory(devicePath("/file")).error().contains("not a directory"));
    QVERIFY(access.ensureWritableDirectory(devicePath("/dir")).error().contains("Permission"));
    QVERIFY(access.ensureWritableDirectory(devicePath("/new")).error().contains("cannot be reached"));

    // Nothing can be listed here, as iterateDirectory is not overridden. The specific texts
    // therefore show that both checks come before the copying starts.
    const QString intoItself = access.copyRecursively(devicePath("/dir"), devicePath("/dir/sub"))
                                   .error();
    QVERIFY2(intoItself.contains("into itself"), qPrintable(intoItself));
    QVERIFY(access.copyRecursively(devicePath("/missing"), devicePath("/x")).error().contains(
        "does not exist"));

    const Result<FilePath> home = access.homeDirectory();
    QVERIFY(home);
    QCOMPARE(home->path(), QString("/home/u"));
}

void tst_DeviceFileAccess::tempFileNames_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QString>("pattern");
    // Trailing Xs are replaced one for one, so six give six characters and eight give eight.
    // Without them, a dot and six characters are appended, and Xs in the middle stay as they are.
    QTest::newRow("trailing Xs") << "/tmp/buildXXXXXX" << "^/tmp/build[A-Za-z0-9]{6}$";
    QTest::newRow("more Xs") << "/tmp/bXXXXXXXX" << "^/tmp/b[A-Za-z0-9]{8}$";
    QTest::newRow("no Xs") << "/tmp/build" << "^/tmp/build\\.[A-Za-z0-9]{6}$";
    QTest::newRow("Xs inside") << "/tmp/aXXXXXXb" << "^/tmp/aXXXXXXb\\.[A-Za-z0-9]{6}$";
    QTest::newRow("at the root") << "/XXXXXX" << "^/[A-Za-z0-9]{6}$";
}

void tst_DeviceFileAccess::tempFileNames()
{
    QFETCH(QString, templatePath);
    QFETCH(QString, pattern);
    const FilePath name = InfoOnlyAccess::tempFileName(devicePath(templatePath));
    QCOMPARE(name.scheme(), QString("test"));
    QVERIFY2(QRegularExpression(pattern).match(name.path()).hasMatch(), qPrintable(name.path()));
    // The same template has to give a new name at the next call. Six characters of the 62 that the
    // pattern allows make up to 57 billion names, so a chance match is no concern.
    QVERIFY(InfoOnlyAccess::tempFileName(devicePath(templatePath)) != name);
}

QTEST_GUILESS_MAIN(tst_DeviceFileAccess)

#include "tst_devicefileaccess.moc"
