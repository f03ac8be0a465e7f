/*
 * Runs the plug-in manager on a directory of test plug-ins and checks which of them load, why the
 * others are skipped, and in which order the host calls them from construction to deletion. The
 * plug-ins append their events to a string list in an application property; init() empties it
 * before each test, and the tests compare it with the expected sequence. The simulated host
 * platform comes from an environment variable that a test sets before it makes its manager and
 * that is unset around each test. Two further tests point the manager at a directory without
 * plug-ins and at one that does not exist.
 */
#include <host/threads/futuresynchronizer.h>
#include <host/plugins/iplugin.h>
#include <host/plugins/pluginmanager.h>
#include <host/threads/shutdownguard.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Tarnix;

class tst_PluginManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hostPlatformName_data();
    void hostPlatformName();
    void loadsByPlatform_data();
    void loadsByPlatform();
    void skipsWithReason_data();
    void skipsWithReason();
    void lifecycleOrder();
    void failedInitializeSkipsDependents();
    void waitsForAsynchronousShutdown();
    void filesThatAreNoPlugins();
    void missingDirectory();

private:
    static QStringList events();
    static QStringList ids(const QList<PluginSpec *> &specs);
    static PluginSpec *specForFile(const PluginManager &manager, const QString &part);
};

void tst_PluginManager::init()
{
    // Also cleared before the first test, because a value inherited from the calling environment
    // would change which plug-ins load.
    qunsetenv("TARNIX_HOST_PLATFORM");
    // The application object outlives each test, so without this the events of one test would show
    // up in the next.
    QCoreApplication::instance()->setProperty("tarnix.test.events", QStringList());
}

void tst_PluginManager::cleanup()
{
    qunsetenv("TARNIX_HOST_PLATFORM");
}

QStringList tst_PluginManager::events()
{
    return QCoreApplication::instance()->property("tarnix.test.events").toStringList();
}

QStringList tst_PluginManager::ids(const QList<PluginSpec *> &specs)
{
    QStringList result;
    for (const PluginSpec *pluginSpec : specs)
        result.append(pluginSpec->id());
    return result;
}

// Gives the first plug-in whose file name contains part, or null. Callers pass the "tstplugin_"
// prefix too: "alpha" alone would also match tstplugin_oldalpha. The file name works as a key even
// for a skipped plug-in that has no id.
PluginSpec *tst_PluginManager::specForFile(const PluginManager &manager, const QString &part)
{
    for (PluginSpec *pluginSpec : manager.plugins()) {
        if (QFileInfo(pluginSpec->filePath()).fileName().contains(part))
            return pluginSpec;
    }
    return nullptr;
}

void tst_PluginManager::hostPlatformName_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("platform");
    QTest::newRow("simulated Windows by default") << QString() << "Windows";
    QTest::newRow("chosen") << "Linux"
                            << "Linux";
}

void tst_PluginManager::hostPlatformName()
{
    QFETCH(QString, environment);
    QFETCH(QString, platform);
#ifdef Q_OS_WIN
    // The environment variable does not change the platform there, so both rows expect the same
    // name.
    platform = "Windows";
#endif
    // The default row has a null string, which leaves the variable unset instead of setting it to
    // an empty value.
    if (!environment.isEmpty())
        qputenv("TARNIX_HOST_PLATFORM", environment.toUtf8());
    QCOMPARE(PluginManager::hostPlatformName(), platform);
}

void tst_PluginManager::loadsByPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("loaded");

    // Dependencies first (alpha before a_beta, gamma before epsilon), otherwise by file name.
    QTest::newRow("default") << QString() << QStringList {"alpha", "a_beta", "theta"};
    // Sorted by name alone, a_beta would come before alpha and epsilon before gamma, so these
    // lists show that dependencies override the file order.
    QTest::newRow("Linux") << "Linux" << QStringList {"alpha", "a_beta", "theta"};
    QTest::newRow("Plan9") << "Plan9" << QStringList {"gamma", "epsilon", "theta"};
}

void tst_PluginManager::loadsByPlatform()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, loaded);
#ifdef Q_OS_WIN
    if (!platform.isEmpty())
        QSKIP("The platform is always Windows there.");
#endif
    if (!platform.isEmpty())
        qputenv("TARNIX_HOST_PLATFORM", platform.toUtf8());

    PluginManager manager;
    manager.setPluginDirectory(TST_PLUGIN_DIR);
    manager.loadPlugins();
    // Checked first, so that a wrong test directory is reported as such and not as a mismatch in
    // the list of plug-ins.
    QVERIFY(manager.directoryError().isEmpty());
    QCOMPARE(ids(manager.loadedPlugins()), loaded);
    for (PluginSpec *pluginSpec : manager.loadedPlugins()) {
        QCOMPARE(pluginSpec->state(), PluginSpec::Running);
        QVERIFY(qobject_cast<IPlugin *>(pluginSpec->plugin()));
        QCOMPARE(manager.findPlugin(pluginSpec->id()), pluginSpec);
    }
    // Shut down explicitly, while the manager still exists, so that the final state of its specs
    // can be read.
    manager.shutdown();
    for (PluginSpec *pluginSpec : manager.loadedPlugins())
        QCOMPARE(pluginSpec->state(), PluginSpec::Deleted);
}

void tst_PluginManager::skipsWithReason_data()
{
    // The tests look up the plug-in by this part of its file name; the reason column needs to hold
    // only the beginning of the message.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    QTest::newRow("other platform")
        << "tstplugin_gamma"
        << "The plug-in is for the platform \"Plan9\"; this host runs as \"Windows\"";
    // A skip passes on to dependents: gamma is for another platform, so epsilon goes too. With the
    // platform set to Plan9, loadsByPlatform() expects both to load.
    QTest::newRow("dependency skipped") << "tstplugin_epsilon"
                                        << "The plug-in needs \"gamma\", which was skipped.";
    QTest::newRow("dependency missing")
        << "tstplugin_delta"
        << "The plug-in needs \"nosuchmodule\", which is not there.";
    QTest::newRow("built-in module too old")
        << "tstplugin_zeta"
        << QString("The plug-in needs \"qtversions\" in version 99.0.0; this host has %1.")
               .arg(TARNIX_RELEASE_VERSION);
    // QString::arg() replaces each occurrence of %1, so the single argument fills in both version
    // numbers.
    QTest::newRow("dependency version out of range")
        << "tstplugin_oldalpha"
        << QString("The plug-in needs \"alpha\" in version 0.0.1; there is version %1 "
                   "(compatible back to %1).")
               .arg(TARNIX_RELEASE_VERSION);
    // The interface id is joined to its neighbours as adjacent string literals, so the macro must
    // expand to a literal.
    QTest::newRow("other interface")
        << "tstplugin_eta"
        << "The plug-in has the interface id \"org.example.Other/1.0\", not "
           "\"" TARNIX_PLUGIN_IID "\".";
    // Both members of the cycle report the same text, starting at iota, whichever of the two is
    // asked.
    QTest::newRow("cycle, first")
        << "tstplugin_iota"
        << "The plug-in's dependencies form a cycle: iota -> kappa -> iota.";
    QTest::newRow("cycle, second")
        << "tstplugin_kappa"
        << "The plug-in's dependencies form a cycle: iota -> kappa -> iota.";
    QTest::newRow("bad version")
        << "tstplugin_badversion"
        << "The plug-in's \"Version\" \"not-a-version\" is not a version number.";
}

void tst_PluginManager::skipsWithReason()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    reason.replace(" (set by TARNIX_HOST_PLATFORM, default \"Windows\")", "");
#endif

    PluginManager manager;
    manager.setPluginDirectory(TST_PLUGIN_DIR);
    manager.loadPlugins();
    PluginSpec *pluginSpec = specForFile(manager, file);
    QVERIFY2(pluginSpec, qPrintable(file));
    QCOMPARE(pluginSpec->state(), PluginSpec::Skipped);
    // A prefix comparison, since a message may go on after the part in the table. On failure the
    // whole reason is printed.
    QVERIFY2(pluginSpec->skipReason().startsWith(reason), qPrintable(pluginSpec->skipReason()));
    // These plug-ins are turned down before an object is made, unlike one whose initialize()
    // fails, which has been constructed by then.
    QVERIFY(!pluginSpec->plugin());
    QVERIFY(manager.skippedPlugins().contains(pluginSpec));
    QVERIFY(!manager.loadedPlugins().contains(pluginSpec));
    // Nothing of a skipped plug-in ran.
    for (const QString &event : events())
        QVERIFY2(!event.startsWith(pluginSpec->id() + ":") || pluginSpec->id().isEmpty(),
                 qPrintable(event));
    manager.shutdown();
}

void tst_PluginManager::lifecycleOrder()
{
    PluginManager manager;
    manager.setPluginDirectory(TST_PLUGIN_DIR);
    manager.setArguments({"an argument"});
    // Connected before loadPlugins(), because the signal comes during that call. The lambda writes
    // to the same list as the plug-ins, which places the signal among their events. It needs no
    // capture, as events() is static.
    connect(&manager, &PluginManager::pluginsInitialized, this, [] {
        QCoreApplication::instance()->setProperty("tarnix.test.events",
                                                  events() << "host: plugins initialized");
    });
    manager.loadPlugins();
    QCOMPARE(ids(manager.loadedPlugins()), QStringList({"alpha", "a_beta", "theta"}));
    // Each phase is finished for all plug-ins before the next one starts, and within a phase
    // dependencies come first. So initialize() can count on every loaded plug-in being
    // constructed, and allPluginsInitialized() on every one being initialized.
    QCOMPARE(events(),
             QStringList({"alpha: constructed", "a_beta: constructed", "theta: constructed",
                          "alpha: initialize", "a_beta: initialize", "theta: initialize",
                          "host: plugins initialized", "alpha: allPluginsInitialized",
                          "a_beta: allPluginsInitialized", "theta: allPluginsInitialized"}));

    // From the event loop, after start-up.
    QTRY_COMPARE(events().size(), 13);
    // Loading left 10 events: 3 constructed, 3 initialize, 1 from the host and 3
    // allPluginsInitialized. The three delayed calls make 13, so they start at index 10.
    QCOMPARE(events().mid(10),
             QStringList({"alpha: delayedInitialize", "a_beta: delayedInitialize",
                          "theta: delayedInitialize"}));

    // Let the background work of each plug-in get going; the host must wait for it.
    QTest::qWait(100);
    // Emptied so that the shutdown events start at index 0.
    QCoreApplication::instance()->setProperty("tarnix.test.events", QStringList());
    // The spy has to be attached while the guard exists. shutdown() destroys the guard, so the
    // pointer must not be used after that call; the spy keeps the count.
    QObject *guard = shutdownGuard();
    QSignalSpy guardDestroyed(guard, &QObject::destroyed);
    manager.shutdown();
    QCOMPARE(guardDestroyed.size(), 1);
    QVERIFY(futureSynchronizer()->isEmpty());
    const QStringList seen = events();
    // aboutToShutdown goes in reverse load order, so a_beta hears of it before the alpha it needs.
    // The guard's lambdas run in the order they were connected, which is the order of the
    // initialize() calls, hence alpha first.
    QCOMPARE(seen.mid(0, 6),
             QStringList({"theta: aboutToShutdown", "a_beta: aboutToShutdown",
                          "alpha: aboutToShutdown", "alpha: guard destroyed",
                          "a_beta: guard destroyed", "theta: guard destroyed"}));
    // The host cancels work that has not started yet and waits for the rest.
    QCOMPARE(seen.size(), 9);
    // Deletion is in reverse load order as well, so a dependent goes before its dependency.
    // Whether a task had started depends on the thread pool, so two endings are accepted;
    // "running" would mean that the host did not wait.
    const QStringList deleted = {"theta", "a_beta", "alpha"};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(seen.at(6 + i) == deleted.at(i) + ": deleted, work done"
                     || seen.at(6 + i) == deleted.at(i) + ": deleted, work not started",
                 qPrintable(seen.at(6 + i)));
    }
    manager.shutdown(); // once
    QCOMPARE(events().size(), 9);
}

void tst_PluginManager::failedInitializeSkipsDependents()
{
    PluginManager manager;
    manager.setPluginDirectory(TST_PLUGIN_DIR);
    // The argument makes alpha return an error from initialize(). a_beta needs alpha and is
    // dropped with it; theta needs neither and stays.
    manager.setArguments({"fail:alpha"});
    manager.loadPlugins();

    QCOMPARE(ids(manager.loadedPlugins()), QStringList({"theta"}));
    const PluginSpec *alpha = specForFile(manager, "tstplugin_alpha");
    const PluginSpec *beta = specForFile(manager, "tstplugin_a_beta");
    QCOMPARE(alpha->state(), PluginSpec::Skipped);
    QCOMPARE(alpha->skipReason(), QString("The plug-in failed to initialize: asked to fail"));
    QCOMPARE(beta->state(), PluginSpec::Skipped);
    QCOMPARE(beta->skipReason(), QString("The plug-in needs \"alpha\", which failed."));
    // Both were constructed before any initialize() call, so they appear in the record, but a_beta
    // must get no further than that.
    QVERIFY(!events().contains("a_beta: initialize"));
    QVERIFY(!events().contains("alpha: allPluginsInitialized"));

    manager.shutdown();
    QVERIFY(!events().contains("alpha: aboutToShutdown"));
    QVERIFY(!events().contains("a_beta: aboutToShutdown"));
    // Made, so deleted, even though it never ran.
    QVERIFY(events().contains("alpha: deleted, work not started"));
    // Only initialize() starts the background task, so the counter of a_beta is still 0.
    QVERIFY(events().contains("a_beta: deleted, work not started"));
    // Counts theta by the start of the event, since its work may be done or never started.
    QVERIFY(events().filter("theta: deleted").size() == 1);
    QVERIFY(events().filter("running").isEmpty());
}

void tst_PluginManager::waitsForAsynchronousShutdown()
{
    PluginManager manager;
    manager.setPluginDirectory(TST_PLUGIN_DIR);
    manager.setArguments({"async:a_beta"});
    manager.loadPlugins();
    // Drops the start-up events, so that the positions compared below belong to the shutdown.
    QCoreApplication::instance()->setProperty("tarnix.test.events", QStringList());
    // The plug-in reports back from a 100 ms timer, which fires only if events are processed while
    // this call waits.
    manager.shutdown();
    const QStringList seen = events();
    const qsizetype finished = seen.indexOf("a_beta: asynchronous shutdown finished");
    // alpha is told after a_beta, so the host goes on asking the others while a_beta is still
    // busy. indexOf() gives -1 for a missing event, so if the "finished" event is absent this
    // check fails.
    QVERIFY2(finished > seen.indexOf("alpha: aboutToShutdown"), qPrintable(seen.join('\n')));
    // The guard may go only after the last asynchronous plug-in has reported. A missing guard
    // event gives -1 and fails here too.
    QVERIFY2(finished < seen.indexOf("alpha: guard destroyed"), qPrintable(seen.join('\n')));
}

void tst_PluginManager::filesThatAreNoPlugins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name looks like a shared library but the content is not one, so the file must be listed
    // and skipped with a reason.
    QFile garbage(dir.filePath("libgarbage.so"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an ELF file");
    garbage.close();
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
#ifdef Q_OS_WIN
    // Windows libraries have another suffix; under the old name the file would not count as a
    // candidate there.
    QFile::rename(dir.filePath("libgarbage.so"), dir.filePath("garbage.dll"));
#endif

    PluginManager manager;
    manager.setPluginDirectory(dir.path());
    manager.loadPlugins();
    QCOMPARE(manager.plugins().size(), 1); // notes.txt is not looked at
    QCOMPARE(manager.plugins().first()->state(), PluginSpec::Skipped);
    QCOMPARE(manager.plugins().first()->skipReason(), QString("The file is not a Qt plug-in."));
}

void tst_PluginManager::missingDirectory()
{
    PluginManager manager;
    manager.setPluginDirectory("/nonexistent/plugins dir");
    manager.loadPlugins();
    QVERIFY(manager.plugins().isEmpty());
    // The separators are converted in the whole message, so on Windows the expected path has
    // backslashes; elsewhere the text is unchanged.
    QCOMPARE(manager.directoryError(),
             QDir::toNativeSeparators("The plug-in directory \"/nonexistent/plugins dir\" does "
                                      "not exist."));
}

// Creates a QCoreApplication, which holds the event record and whose event loop the delayed calls
// need.
QTEST_GUILESS_MAIN(tst_PluginManager)

#include "tst_pluginmanager.moc"
