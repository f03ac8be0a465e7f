/*
 * Finds plug-in libraries in a directory, decides which of them can run, and takes these through
 * loading, initialization and shutdown. loadPlugins() runs the stages in a fixed order; a plug-in
 * that fails one is marked as skipped with a reason and stays listed, and later stages pass over
 * it. m_specs owns the specs in file-name order, while m_loadOrder holds plain pointers to them
 * with dependencies first. Start-up walks m_loadOrder forwards and shutdown walks it backwards, so
 * that a plug-in's dependencies are there before it and go after it.
 */
#include "pluginmanager.h"

#include <host/threads/futuresynchronizer.h>
#include "iplugin.h"
#include <host/threads/shutdownguard.h>
#include <host/tarnixassert.h>
#include <host/tr.h>

#include <QDir>
#include <QEventLoop>
#include <QLibrary>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <functional>

namespace Tarnix {

static QPointer<PluginManager> &currentManager()
{
    // A QPointer becomes null when the manager is destroyed, so instance() does not return a
    // dangling pointer.
    static QPointer<PluginManager> manager;
    return manager;
}

PluginManager::PluginManager(QObject *parent) : QObject(parent)
{
    // The manager created last is the one that instance() returns.
    currentManager() = this;
}

PluginManager::~PluginManager()
{
    // Has no effect after an explicit shutdown(); otherwise the plug-ins are ended here, while the
    // specs still exist.
    shutdown();
}

PluginManager *PluginManager::instance()
{
    return currentManager().data();
}

void PluginManager::setPluginDirectory(const QString &directory)
{
    // Has to be set before loadPlugins(), which reads the directory once.
    m_directory = directory;
}

QString PluginManager::pluginDirectory() const
{
    return m_directory;
}

void PluginManager::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
}

QStringList PluginManager::arguments() const
{
    return m_arguments;
}

void PluginManager::setAsynchronousShutdownTimeout(std::chrono::milliseconds timeout)
{
    m_asyncShutdownTimeout = timeout;
}

QString PluginManager::directoryError() const
{
    return m_directoryError;
}

QString PluginManager::hostPlatformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    // Off Windows the host still counts as "Windows" unless the variable names something else;
    // unset and empty are treated alike.
    const QString platform = qEnvironmentVariable("TARNIX_HOST_PLATFORM");
    return platform.isEmpty() ? QStringLiteral("Windows") : platform;
#endif
}

QStringList PluginManager::builtInModuleIds()
{
    // Plug-ins may depend on these ids but not use them as their own. No spec exists for them, so
    // the dependency checks treat them apart.
    return {QStringLiteral("core"), QStringLiteral("projects"), QStringLiteral("qtversions")};
}

QString PluginManager::releaseVersion()
{
    return QStringLiteral(TARNIX_RELEASE_VERSION);
}

void PluginManager::loadPlugins()
{
    // The stages append to m_specs and m_loadOrder, so a second run would list the plug-ins twice.
    TARNIX_ASSERT(!m_loadCalled, return );
    m_loadCalled = true;
    readPlugins();
    checkPlatforms();
    checkDuplicates();
    resolveDependencies();
    sortByDependencies();
    loadInstances();
    initializePlugins();
    // Runs once control is back in the event loop, hence after pluginsLoaded(). With the manager
    // as context, the call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, &PluginManager::runDelayedInitialize);
    emit pluginsLoaded();
}

void PluginManager::readPlugins()
{
    const QDir dir(m_directory);
    // The empty name is tested by itself because QDir takes it as the current directory, which
    // does exist.
    if (m_directory.isEmpty() || !dir.exists()) {
        // Loading goes on: the later stages find no specs, and pluginsLoaded() is emitted all the
        // same.
        m_directoryError = Tr::tr("The plug-in directory \"%1\" does not exist.")
                               .arg(QDir::toNativeSeparators(m_directory));
        return;
    }
    // Sorting by name makes start-up repeatable: it settles which of two plug-ins with the same id
    // wins, and the order of those that do not depend on each other.
    const QStringList files = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &file : files) {
        const QString filePath = dir.absoluteFilePath(file);
        // Goes by the file name's suffix alone; the file is not opened for this.
        if (!QLibrary::isLibrary(filePath))
            continue;
        auto pluginSpec = std::make_unique<PluginSpec>(filePath);
        // A file whose metadata can't be read is still added, so that skippedPlugins() can report
        // its error.
        if (const Result<> read = pluginSpec->readMetaData(); !read)
            pluginSpec->skip(read.error());
        m_specs.push_back(std::move(pluginSpec));
    }
}

void PluginManager::checkPlatforms()
{
    const QString host = hostPlatformName();
    for (const auto &pluginSpec : m_specs) {
        // A plug-in without a platform entry fits every host.
        if (pluginSpec->state() != PluginSpec::Found || pluginSpec->platform().isEmpty())
            continue;
        // The pattern has to match the whole name: "Win" does not fit "Windows", but "Win.*" does.
        const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(pluginSpec->platform()));
        if (!pattern.isValid()) {
            pluginSpec->skip(Tr::tr("The plug-in's \"Platform\" \"%1\" is not a valid pattern: %2.")
                                 .arg(pluginSpec->platform(), pattern.errorString()));
        } else if (!pattern.match(host).hasMatch()) {
#ifdef Q_OS_WIN
            pluginSpec->skip(
                Tr::tr("The plug-in is for the platform \"%1\"; this host runs as \"%2\".")
                    .arg(pluginSpec->platform(), host));
#else
            pluginSpec->skip(
                Tr::tr("The plug-in is for the platform \"%1\"; this host runs as \"%2\" "
                       "(set by TARNIX_HOST_PLATFORM, default \"Windows\").")
                    .arg(pluginSpec->platform(), host));
#endif
        }
    }
}

void PluginManager::checkDuplicates()
{
    const QStringList builtIn = builtInModuleIds();
    QHash<QString, PluginSpec *> seen;
    for (const auto &pluginSpec : m_specs) {
        // A plug-in skipped earlier, for example for its platform, does not claim its id, so a
        // later file with the same id can still be used.
        if (pluginSpec->state() != PluginSpec::Found)
            continue;
        if (builtIn.contains(pluginSpec->id())) {
            pluginSpec->skip(
                Tr::tr("The plug-in's id \"%1\" is that of a module built into the host.")
                    .arg(pluginSpec->id()));
        } else if (PluginSpec *first = seen.value(pluginSpec->id())) {
            pluginSpec->skip(
                Tr::tr("The plug-in \"%1\" has the same id \"%2\" and came first.")
                    .arg(QDir::toNativeSeparators(first->filePath()), pluginSpec->id()));
        } else {
            // Only the plug-in that keeps the id is entered, so a third one with that id names the
            // first in its reason as well.
            seen.insert(pluginSpec->id(), pluginSpec.get());
        }
    }
}

// After checkDuplicates() at most one unskipped spec has a given id, so the first match is the
// only one.
PluginSpec *PluginManager::findCandidate(const QString &id) const
{
    for (const auto &pluginSpec : m_specs) {
        if (pluginSpec->id() == id && pluginSpec->state() != PluginSpec::Skipped)
            return pluginSpec.get();
    }
    return nullptr;
}

// Empty when every dependency is there in a fitting version.
QString PluginManager::unmetDependency(const PluginSpec *pluginSpec) const
{
    const QString release = releaseVersion();
    for (const PluginDependency &dependency : pluginSpec->dependencies()) {
        if (builtInModuleIds().contains(dependency.id)) {
            // A built-in module has no spec to ask, so the host's release takes the place of its
            // version data.
            if (!PluginSpec::versionInRange(dependency.version, release, release)) {
                return Tr::tr("The plug-in needs \"%1\" in version %2; this host has %3.")
                    .arg(dependency.id, dependency.version, release);
            }
            continue;
        }
        const PluginSpec *provider = findCandidate(dependency.id);
        if (!provider) {
            // This search only picks the wording: a plug-in that is there but was skipped is
            // reported differently from one that is absent.
            for (const auto &other : m_specs) {
                if (other->id() == dependency.id) {
                    return Tr::tr("The plug-in needs \"%1\", which was skipped.")
                        .arg(dependency.id);
                }
            }
            return Tr::tr("The plug-in needs \"%1\", which is not there.").arg(dependency.id);
        }
        if (!provider->provides(dependency.id, dependency.version)) {
            return Tr::tr("The plug-in needs \"%1\" in version %2; there is version %3 "
                          "(compatible back to %4).")
                .arg(dependency.id, dependency.version, provider->version(),
                     provider->compatVersion());
        }
    }
    return {};
}

void PluginManager::resolveDependencies()
{
    // A skip can leave others without a dependency: repeat until nothing changes.
    bool changed = true;
    // Say the specs are C, B, A, where C needs B, B needs A, and A was skipped. The first pass
    // accepts C, as B is still Found, and then skips B; the second skips C; the third changes
    // nothing and ends the loop. Each further pass needs a new skip, so the loop can't run
    // forever.
    while (changed) {
        changed = false;
        for (const auto &pluginSpec : m_specs) {
            if (pluginSpec->state() != PluginSpec::Found)
                continue;
            const QString reason = unmetDependency(pluginSpec.get());
            if (!reason.isEmpty()) {
                pluginSpec->skip(reason);
                changed = true;
            }
        }
    }
}

void PluginManager::sortByDependencies()
{
    // Depth first, dependencies before their users, otherwise by file name.
    QSet<PluginSpec *> done;
    // The chain of plug-ins being visited, from the outermost user down to the current one.
    QList<PluginSpec *> path;
    // Returns true when the plug-in has its place in the order, false when it can't be used; its
    // user then fails too.
    std::function<bool(PluginSpec *)> visit = [&](PluginSpec *pluginSpec) {
        if (done.contains(pluginSpec))
            return true;
        // Meeting a plug-in that is still on the path means that it depends on itself through the
        // ones after it.
        if (path.contains(pluginSpec)) {
            QStringList cycle;
            // Starts at the first occurrence: with the path X, A, B and A met again, the text is
            // "A -> B -> A". X only leads into the cycle, so it gets the reason further down
            // instead.
            for (qsizetype i = path.indexOf(pluginSpec); i < path.size(); ++i)
                cycle.append(path.at(i)->id());
            cycle.append(pluginSpec->id());
            const QString reason = Tr::tr("The plug-in's dependencies form a cycle: %1.")
                                       .arg(cycle.join(QLatin1String(" -> ")));
            for (qsizetype i = path.indexOf(pluginSpec); i < path.size(); ++i)
                path.at(i)->skip(reason);
            return false;
        }
        path.append(pluginSpec);
        QString failedDependency;
        for (const PluginDependency &dependency : pluginSpec->dependencies()) {
            if (builtInModuleIds().contains(dependency.id))
                continue;
            // Looked up again here because a cycle found earlier in this walk may have skipped the
            // provider since resolveDependencies().
            PluginSpec *provider = findCandidate(dependency.id);
            if (!provider || !visit(provider)) {
                failedDependency = dependency.id;
                break;
            }
        }
        path.removeLast();
        if (!failedDependency.isEmpty()) {
            // Members of a cycle were skipped with the cycle as their reason, which must not be
            // overwritten.
            if (pluginSpec->state() == PluginSpec::Found) {
                pluginSpec->skip(
                    Tr::tr("The plug-in needs \"%1\", which was skipped.").arg(failedDependency));
            }
            return false;
        }
        done.insert(pluginSpec);
        // Appended only after the visits to its dependencies, which puts them ahead of it.
        if (pluginSpec->state() == PluginSpec::Found)
            m_loadOrder.append(pluginSpec);
        return pluginSpec->state() == PluginSpec::Found;
    };
    // Starting in file-name order settles the order of plug-ins that are independent of each
    // other.
    for (const auto &pluginSpec : m_specs) {
        if (pluginSpec->state() == PluginSpec::Found)
            visit(pluginSpec.get());
    }
    // A member of a cycle may have been queued before the cycle was found.
    m_loadOrder.removeIf(
        [](PluginSpec *pluginSpec) { return pluginSpec->state() != PluginSpec::Found; });
}

// Empty when every plug-in that pluginSpec depends on has reached the state atLeast.
QString PluginManager::dependencyFailure(const PluginSpec *pluginSpec,
                                         PluginSpec::State atLeast) const
{
    for (const PluginDependency &dependency : pluginSpec->dependencies()) {
        if (builtInModuleIds().contains(dependency.id))
            continue;
        const PluginSpec *provider = nullptr;
        for (const auto &other : m_specs) {
            if (other->id() == dependency.id && other.get() != pluginSpec)
                provider = other.get();
        }
        // Relies on the states being numbered in the order a plug-in passes through them. Skipped
        // is tested by itself, so its own number does not matter.
        if (!provider || provider->state() == PluginSpec::Skipped || provider->state() < atLeast)
            return Tr::tr("The plug-in needs \"%1\", which failed.").arg(dependency.id);
    }
    return {};
}

void PluginManager::loadInstances()
{
    for (PluginSpec *pluginSpec : std::as_const(m_loadOrder)) {
        // The load order has settled the dependencies by now, so one that failed earlier in this
        // loop stops its users before loadInstance() is called for them.
        if (const QString failure = dependencyFailure(pluginSpec, PluginSpec::Loaded);
            !failure.isEmpty()) {
            pluginSpec->skip(failure);
            continue;
        }
        if (const Result<> loaded = pluginSpec->loadInstance(); !loaded) {
            pluginSpec->skip(loaded.error());
            continue;
        }
        pluginSpec->m_state = PluginSpec::Loaded;
    }
}

void PluginManager::initializePlugins()
{
    for (PluginSpec *pluginSpec : std::as_const(m_loadOrder)) {
        if (pluginSpec->state() != PluginSpec::Loaded)
            continue;
        // Loaded is not enough here: the dependencies must have completed initialize(), because
        // this plug-in may use what they registered.
        if (const QString failure = dependencyFailure(pluginSpec, PluginSpec::Initialized);
            !failure.isEmpty()) {
            pluginSpec->skip(failure);
            continue;
        }
        const Result<> initialized = pluginSpec->plugin()->initialize(m_arguments);
        if (!initialized) {
            pluginSpec->skip(
                Tr::tr("The plug-in failed to initialize: %1").arg(initialized.error()));
            continue;
        }
        pluginSpec->m_state = PluginSpec::Initialized;
    }
    // Emitted between the two passes: the initialize() calls are over, but allPluginsInitialized()
    // has not been called on any plug-in, and the successful ones are still Initialized, not
    // Running.
    emit pluginsInitialized();
    // A separate pass, so that each plug-in can count on the others' initialize() having been
    // called, also on those later in the order.
    for (PluginSpec *pluginSpec : std::as_const(m_loadOrder)) {
        if (pluginSpec->state() != PluginSpec::Initialized)
            continue;
        pluginSpec->plugin()->allPluginsInitialized();
        pluginSpec->m_state = PluginSpec::Running;
    }
}

void PluginManager::runDelayedInitialize()
{
    for (PluginSpec *pluginSpec : std::as_const(m_loadOrder)) {
        // Checked in every round, because a plug-in's delayedInitialize() may lead to shutdown(),
        // which deletes the instances.
        if (m_shutDown)
            return;
        if (pluginSpec->state() == PluginSpec::Running)
            pluginSpec->plugin()->delayedInitialize();
    }
}

QList<PluginSpec *> PluginManager::plugins() const
{
    // The load order comes first, followed by the specs that never got into it. Those that failed
    // while loading or initializing are in both lists, hence the test for duplicates.
    QList<PluginSpec *> result = m_loadOrder;
    for (const auto &pluginSpec : m_specs) {
        if (!result.contains(pluginSpec.get()))
            result.append(pluginSpec.get());
    }
    return result;
}

QList<PluginSpec *> PluginManager::loadedPlugins() const
{
    QList<PluginSpec *> result;
    for (PluginSpec *pluginSpec : m_loadOrder) {
        // m_loadOrder keeps plug-ins that failed after sorting, so they are filtered out here.
        // After shutdown() the Deleted ones are still returned.
        if (pluginSpec->state() != PluginSpec::Skipped)
            result.append(pluginSpec);
    }
    return result;
}

QList<PluginSpec *> PluginManager::skippedPlugins() const
{
    QList<PluginSpec *> result;
    for (const auto &pluginSpec : m_specs) {
        if (pluginSpec->state() == PluginSpec::Skipped)
            result.append(pluginSpec.get());
    }
    return result;
}

// A match need not have an instance: it may still be Found, or be Deleted after shutdown().
PluginSpec *PluginManager::findPlugin(const QString &id) const
{
    for (const auto &pluginSpec : m_specs) {
        if (pluginSpec->id() == id && pluginSpec->state() != PluginSpec::Skipped)
            return pluginSpec.get();
    }
    return nullptr;
}

void PluginManager::shutdown()
{
    if (m_shutDown)
        return;
    // Set before any plug-in is called, so that a nested call returns at once and
    // runDelayedInitialize() stops.
    m_shutDown = true;

    // The plug-ins whose end is still awaited. The lambdas below hold a reference to this local
    // list.
    QList<IPlugin *> asynchronous;
    QList<QMetaObject::Connection> connections;
    // Backwards, so that a plug-in is told before those it depends on.
    for (auto it = m_loadOrder.crbegin(); it != m_loadOrder.crend(); ++it) {
        PluginSpec *pluginSpec = *it;
        // Initialized is enough: a plug-in whose initialize() succeeded is told of the shutdown
        // even if it never got to Running.
        if (pluginSpec->state() != PluginSpec::Running
            && pluginSpec->state() != PluginSpec::Initialized)
            continue;
        IPlugin *plugin = pluginSpec->plugin();
        // Connected first: a plug-in may finish from within aboutToShutdown().
        connections.append(
            QObject::connect(plugin, &IPlugin::asynchronousShutdownFinished, this,
                             [&asynchronous, plugin] { asynchronous.removeAll(plugin); }));
        // Added before the call, so that a signal sent from within aboutToShutdown() finds the
        // entry to remove. Added afterwards, the plug-in would be waited for until the timeout.
        asynchronous.append(plugin);
        if (plugin->aboutToShutdown() == IPlugin::SynchronousShutdown)
            asynchronous.removeAll(plugin);
        pluginSpec->m_state = PluginSpec::Stopped;
    }
    // With nothing left to wait for, no nested event loop is run.
    if (!asynchronous.isEmpty()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        for (IPlugin *plugin : std::as_const(asynchronous)) {
            // Queued: runs after the removal above.
            QObject::connect(
                plugin, &IPlugin::asynchronousShutdownFinished, &loop,
                [&loop, &asynchronous] {
                    // With A and B pending, A's signal leaves B in the list and the loop goes on;
                    // B's signal empties the list and ends it.
                    if (asynchronous.isEmpty())
                        loop.quit();
                },
                Qt::QueuedConnection);
        }
        // One limit for all of them together: with 5 s and three pending plug-ins the wait is
        // about 5 s at most, not 15.
        timer.start(m_asyncShutdownTimeout);
        loop.exec();
        // Those that are late are not spared: they are deleted below like the others.
        if (!asynchronous.isEmpty())
            qWarning("Tarnix: %d plug-in(s) did not finish shutting down in time.",
                     int(asynchronous.size()));
    }
    // The lambdas refer to the local list, so a signal that comes after the timeout must no longer
    // reach them.
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        QObject::disconnect(connection);

    // This and the wait come before the deletions, so that futures held by the synchronizer don't
    // outlive plug-in objects they may use.
    destroyShutdownGuard();
    futureSynchronizer()->waitForFinished();

    // Backwards again: a plug-in is deleted while those it depends on still exist.
    for (auto it = m_loadOrder.crbegin(); it != m_loadOrder.crend(); ++it) {
        PluginSpec *pluginSpec = *it;
        // Plug-ins that failed before they had an instance are in the list too.
        if (!pluginSpec->m_plugin)
            continue;
        // Signals that the plug-in sends while being destroyed no longer reach the manager.
        pluginSpec->m_plugin->disconnect(this);
        delete pluginSpec->m_plugin;
        // The spec lives on in m_specs and must not keep a pointer to the deleted object.
        pluginSpec->m_plugin = nullptr;
        // A plug-in skipped after its instance was created stays Skipped, so that skippedPlugins()
        // still lists it.
        if (pluginSpec->m_state != PluginSpec::Skipped)
            pluginSpec->m_state = PluginSpec::Deleted;
    }
    emit shutdownFinished();
}

} // namespace Tarnix
