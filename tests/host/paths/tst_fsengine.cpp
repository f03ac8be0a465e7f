/*
 * Exercises the process-wide state of FSEngine: the list of device schemes and the cache of file
 * information with its lifetime. Both are reached through static functions, so cleanup() has to
 * restore them after each test for the next one to start from nothing. The cache tests store
 * made-up information under chosen paths and then ask which of it is still there after
 * replacement, invalidation or expiry. The last test does the same from several threads at once.
 */
#include <host/paths/fsengine.h>

#include <QTest>

#include <thread>
#include <vector>

using namespace Tarnix;

static FilePath path(const QString &text)
{
    return FilePath::fromString(text);
}

// Builds information that depends on the size alone, so equal sizes compare equal. The time
// follows the size too: 7 gives 1700000007 seconds, in UTC to be independent of the local zone.
static FilePathInfo fileOfSize(qint64 size)
{
    FilePathInfo info;
    info.type = FilePathInfo::File;
    info.size = size;
    info.lastModified = QDateTime::fromSecsSinceEpoch(1700000000 + size, Qt::UTC);
    info.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return info;
}

// What the invalidation test caches before it drops a part of it.
static QStringList invalidationPaths()
{
    // The set holds a directory, entries below it, the lookalike "ab", and the same path on
    // another device, on a drive and locally, so that dropping too much shows up.
    return {"wsl://Ubuntu/a",
            "wsl://Ubuntu/a/b",
            "wsl://Ubuntu/a/b/c",
            "wsl://Ubuntu/ab",
            "wsl://Debian/a/b",
            "C:/a/b",
            "/a/b"};
}

class tst_FSEngine : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void schemeRegistration();
    void cacheAnswersWhatWasCached();
    void invalidation_data();
    void invalidation();
    void expiredEntriesAreDropped();
    void concurrentUse();
};

void tst_FSEngine::cleanup()
{
    // The empty path stands for the whole cache. The lifetime is set back as well, since one test
    // reduces it to zero.
    FSEngine::invalidateFileInfoCache({});
    FSEngine::setFileInfoCacheLifetime(std::chrono::seconds(60));
    for (const QString &scheme : FSEngine::registeredDeviceSchemes())
        FSEngine::unregisterDeviceScheme(scheme);
}

void tst_FSEngine::schemeRegistration()
{
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));
    FSEngine::registerDeviceScheme(u"wsl");
    FSEngine::registerDeviceScheme(u"wsl");
    FSEngine::registerDeviceScheme(u"docker");
    // Registering "wsl" twice leaves one entry, and the list keeps the order of registration.
    QCOMPARE(FSEngine::registeredDeviceSchemes(), (QStringList {"wsl", "docker"}));
    QVERIFY(FSEngine::isRegisteredScheme(u"wsl"));
    // Lookup ignores case here, although FilePath itself tells the schemes "WSL" and "wsl" apart.
    QVERIFY(FSEngine::isRegisteredScheme(u"WSL"));
    QVERIFY(!FSEngine::isRegisteredScheme(u"ws"));
    QVERIFY(!FSEngine::isRegisteredScheme(u""));

    // Registrations aren't counted: one call removes "wsl" although it was registered twice, and
    // the case of the name doesn't matter.
    FSEngine::unregisterDeviceScheme(u"Wsl");
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));
    QCOMPARE(FSEngine::registeredDeviceSchemes(), QStringList {"docker"});
    FSEngine::unregisterDeviceScheme(u"never-registered");
    QCOMPARE(FSEngine::registeredDeviceSchemes(), QStringList {"docker"});
}

void tst_FSEngine::cacheAnswersWhatWasCached()
{
    const FilePath file = path("wsl://Ubuntu/home/u/file with blanks");
    QVERIFY(!FSEngine::cachedFileInfo(file));

    FSEngine::cacheFileInfo(file, fileOfSize(7));
    const std::optional<FilePathInfo> cached = FSEngine::cachedFileInfo(file);
    QVERIFY(cached);
    QCOMPARE(*cached, fileOfSize(7));

    // Device names are compared without regard to case.
    QVERIFY(FSEngine::cachedFileInfo(path("wsl://ubuntu/home/u/file with blanks")));
    QVERIFY(!FSEngine::cachedFileInfo(path("wsl://Debian/home/u/file with blanks")));
    QVERIFY(!FSEngine::cachedFileInfo(path("/home/u/file with blanks")));

    // Newer information replaces older.
    FSEngine::cacheFileInfo(file, fileOfSize(9));
    QCOMPARE(FSEngine::cachedFileInfo(file)->size, 9);

    // Nothing is kept for the empty path.
    FSEngine::cacheFileInfo(FilePath(), fileOfSize(1));
    QVERIFY(!FSEngine::cachedFileInfo(FilePath()));
}

void tst_FSEngine::invalidation_data()
{
    QTest::addColumn<QString>("invalidated");
    QTest::addColumn<QStringList>("remaining");

    const QStringList all = invalidationPaths();
    // QString() becomes the empty path, the same request that cleanup() makes.
    QTest::newRow("empty path drops all") << QString() << QStringList();
    QTest::newRow("one file") << "wsl://Ubuntu/a/b/c"
                              << QStringList {"wsl://Ubuntu/a",  "wsl://Ubuntu/a/b",
                                              "wsl://Ubuntu/ab", "wsl://Debian/a/b",
                                              "C:/a/b",          "/a/b"};
    // The entry itself and everything below it go, while "ab" stays because only its text begins
    // alike.
    QTest::newRow("directory and below")
        << "wsl://Ubuntu/a"
        << QStringList {"wsl://Ubuntu/ab", "wsl://Debian/a/b", "C:/a/b", "/a/b"};
    QTest::newRow("device host ignoring case")
        << "wsl://UBUNTU/a/b"
        << QStringList {"wsl://Ubuntu/a", "wsl://Ubuntu/ab", "wsl://Debian/a/b", "C:/a/b", "/a/b"};
    QTest::newRow("device root") << "wsl://Ubuntu/"
                                 << QStringList {"wsl://Debian/a/b", "C:/a/b", "/a/b"};
    // "C:/a/b" is local too but stays, as it doesn't lie below "/a".
    QTest::newRow("local path leaves devices alone")
        << "/a" << QStringList {"wsl://Ubuntu/a",  "wsl://Ubuntu/a/b", "wsl://Ubuntu/a/b/c",
                                "wsl://Ubuntu/ab", "wsl://Debian/a/b", "C:/a/b"};
    QTest::newRow("not cached") << "wsl://Ubuntu/x" << all;
}

void tst_FSEngine::invalidation()
{
    QFETCH(QString, invalidated);
    QFETCH(QStringList, remaining);

    const QStringList all = invalidationPaths();
    for (int i = 0; i < all.size(); ++i)
        FSEngine::cacheFileInfo(path(all.at(i)), fileOfSize(i));

    FSEngine::invalidateFileInfoCache(path(invalidated));

    QStringList left;
    // Walking the paths in their original order makes the result comparable as a list, so the
    // expected rows must keep that order too.
    for (const QString &p : all) {
        if (FSEngine::cachedFileInfo(path(p)))
            left.append(p);
    }
    QCOMPARE(left, remaining);
}

void tst_FSEngine::expiredEntriesAreDropped()
{
    // With a lifetime of zero an entry is too old at once, even if it is read within the same
    // millisecond.
    FSEngine::setFileInfoCacheLifetime(std::chrono::milliseconds(0));
    QCOMPARE(FSEngine::fileInfoCacheLifetime(), std::chrono::milliseconds(0));
    FSEngine::cacheFileInfo(path("wsl://Ubuntu/tmp"), fileOfSize(1));
    QVERIFY(!FSEngine::cachedFileInfo(path("wsl://Ubuntu/tmp")));

    FSEngine::setFileInfoCacheLifetime(std::chrono::hours(1));
    FSEngine::cacheFileInfo(path("wsl://Ubuntu/tmp"), fileOfSize(1));
    QVERIFY(FSEngine::cachedFileInfo(path("wsl://Ubuntu/tmp")));
}

void tst_FSEngine::concurrentUse()
{
    // Worker threads cache, read and drop entries while others register schemes.
    const auto work = [](int worker) {
        // Each worker has its own scheme and its own host "D0" to "D7", so no other thread can
        // remove what it has just stored.
        const QString scheme = QString("scheme%1").arg(worker);
        for (int i = 0; i < 300; ++i) {
            const FilePath file = path(QString("wsl://D%1/f%2").arg(worker).arg(i));
            FSEngine::cacheFileInfo(file, fileOfSize(i));
            // The read comes before this worker's own invalidation, so a miss can only be an
            // error. qFatal() ends the process, whereas a QVERIFY would merely return from the
            // lambda.
            if (!FSEngine::cachedFileInfo(file))
                qFatal("an entry cached by this thread went missing");
            FSEngine::registerDeviceScheme(scheme);
            // This last happens at i = 250, so the entries from 251 to 299 outlive the loop and
            // "f299" can be checked at the end.
            if (i % 50 == 0)
                FSEngine::invalidateFileInfoCache(path(QString("wsl://D%1/").arg(worker)));
            FSEngine::unregisterDeviceScheme(scheme);
        }
        // The loop ends with the scheme unregistered; this final call leaves one per worker, eight
        // in total.
        FSEngine::registerDeviceScheme(scheme);
    };
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 8; ++worker)
        threads.emplace_back(work, worker);
    // All threads must be joined before the results are read, and destroying a std::thread that is
    // still joinable would terminate the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(FSEngine::registeredDeviceSchemes().size(), 8);
    for (int worker = 0; worker < 8; ++worker)
        QVERIFY(FSEngine::cachedFileInfo(path(QString("wsl://D%1/f299").arg(worker))));
}

QTEST_GUILESS_MAIN(tst_FSEngine)

#include "tst_fsengine.moc"
