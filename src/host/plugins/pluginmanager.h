// Loads the plug-in modules of a directory, in dependency order, and shuts them down.
//
// Each module's metadata is checked first: the interface id, Name and Version, Platform (a
// regular expression that must match all of hostPlatformName()) and Dependencies, which are
// met by the host's built-in modules or by other plug-ins. A plug-in that fails a check is
// skipped with the reason, and so is every plug-in that depends on it.
#pragma once

#include "pluginspec.h"
#include <host/tarnixhost_global.h>

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace Tarnix {

class TARNIX_HOST_EXPORT PluginManager : public QObject
{
    Q_OBJECT

public:
    explicit PluginManager(QObject *parent = nullptr);
    ~PluginManager() override; // shuts down when that was not done

    // The latest one made that still exists.
    static PluginManager *instance();

    void setPluginDirectory(const QString &directory);
    QString pluginDirectory() const;
    // What every plug-in's initialize() gets.
    void setArguments(const QStringList &arguments);
    QStringList arguments() const;
    // How long shutdown() waits for plug-ins that shut down asynchronously.
    void setAsynchronousShutdownTimeout(std::chrono::milliseconds timeout);

    // Reads, checks, loads and initializes the plug-ins; once.
    void loadPlugins();
    // Empty, or why the directory could not be searched.
    QString directoryError() const;

    // Every module found, in load order first (loaded ones), then the skipped ones by file name.
    QList<PluginSpec *> plugins() const;
    QList<PluginSpec *> loadedPlugins() const;
    QList<PluginSpec *> skippedPlugins() const;
    PluginSpec *findPlugin(const QString &id) const;

    // aboutToShutdown() in reverse load order (waiting for asynchronous ones), then the
    // shutdown guard is destroyed, futureSynchronizer() is waited for, and the plug-ins are
    // deleted in reverse load order. Once.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    // "Windows" on Windows. Elsewhere the host simulates a Windows host: "Windows" unless
    // $TARNIX_HOST_PLATFORM names another platform.
    static QString hostPlatformName();
    // Modules every plug-in may depend on: "core", "projects", "qtversions", all in
    // releaseVersion().
    static QStringList builtInModuleIds();
    static QString releaseVersion();

signals:
    // After every initialize() and before the first allPluginsInitialized(): the factories
    // are registered, so the host restores what they make (the devices) here.
    void pluginsInitialized();
    void pluginsLoaded();
    void shutdownFinished();

private:
    void readPlugins();
    void checkPlatforms();
    void checkDuplicates();
    void resolveDependencies();
    void sortByDependencies();
    void loadInstances();
    void initializePlugins();
    void runDelayedInitialize();
    QString unmetDependency(const PluginSpec *pluginSpec) const;
    QString dependencyFailure(const PluginSpec *pluginSpec, PluginSpec::State atLeast) const;
    PluginSpec *findCandidate(const QString &id) const;

    QString m_directory;
    QStringList m_arguments;
    std::chrono::milliseconds m_asyncShutdownTimeout {10000};
    QString m_directoryError;
    std::vector<std::unique_ptr<PluginSpec>> m_specs; // by file name
    QList<PluginSpec *> m_loadOrder;
    bool m_loadCalled = false;
    bool m_shutDown = false;
};

} // namespace Tarnix
