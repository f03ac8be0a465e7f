// What the plug-in manager knows about one plug-in module: its metadata, its state, and why
// it was skipped.
#pragma once

#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QPluginLoader;
QT_END_NAMESPACE

namespace Tarnix {

class IPlugin;

struct TARNIX_HOST_EXPORT PluginDependency
{
    QString id;
    QString version;
};

class TARNIX_HOST_EXPORT PluginSpec
{
public:
    enum State {
        Found, // metadata read, not loaded yet
        Skipped, // see skipReason(); never initialized
        Loaded, // instance made
        Initialized, // initialize() succeeded
        Running, // allPluginsInitialized() done
        Stopped, // aboutToShutdown() done
        Deleted
    };

    explicit PluginSpec(const QString &filePath);
    ~PluginSpec();
    PluginSpec(const PluginSpec &) = delete;
    PluginSpec &operator=(const PluginSpec &) = delete;

    QString filePath() const { return m_filePath; }
    QString name() const { return m_name; }
    QString id() const { return m_id; }
    QString displayName() const { return m_displayName.isEmpty() ? m_name : m_displayName; }
    QString version() const { return m_version; }
    QString compatVersion() const { return m_compatVersion; }
    QString platform() const { return m_platform; }
    QString description() const { return m_description; }
    QStringList longDescription() const { return m_longDescription; }
    bool isExperimental() const { return m_experimental; }
    QList<PluginDependency> dependencies() const { return m_dependencies; }
    QJsonObject metaData() const { return m_metaData; }

    State state() const { return m_state; }
    static QString stateToString(State state);
    QString skipReason() const { return m_skipReason; }
    IPlugin *plugin() const { return m_plugin; }

    // True when a dependency on id in that version is met by this plug-in:
    // compatVersion <= version <= this version.
    bool provides(const QString &id, const QString &version) const;
    static bool versionInRange(const QString &version, const QString &compatVersion,
                               const QString &providedVersion);

private:
    friend class PluginManager;

    // Reads the metadata through QPluginLoader without loading the module.
    Result<> readMetaData();
    Result<> loadInstance();
    void skip(const QString &reason);

    QString m_filePath;
    QString m_name;
    QString m_id;
    QString m_displayName;
    QString m_version;
    QString m_compatVersion;
    QString m_platform;
    QString m_description;
    QStringList m_longDescription;
    bool m_experimental = false;
    QList<PluginDependency> m_dependencies;
    QJsonObject m_metaData;

    State m_state = Found;
    QString m_skipReason;
    std::unique_ptr<QPluginLoader> m_loader;
    IPlugin *m_plugin = nullptr;
};

} // namespace Tarnix
