/*
 * Reads the metadata embedded in a plug-in module, checks it, and makes the plug-in instance on
 * request. readMetaData() must come before loadInstance(), because it creates the loader that
 * loadInstance() uses without a null check. Both report failure through their result and leave the
 * state alone; skip() records a rejection. Dependency matching works on the id and version range
 * that readMetaData() stored.
 */
#include "pluginspec.h"

#include "iplugin.h"
#include <host/tr.h>

#include <QJsonArray>
#include <QPluginLoader>
#include <QVersionNumber>

namespace Tarnix {

// Reads nothing from the file yet. Constructor and destructor are defined here because m_loader's
// unique_ptr needs the complete QPluginLoader type.
PluginSpec::PluginSpec(const QString &filePath) : m_filePath(filePath) { }

// The module stays loaded: objects it made (devices, factories) may outlive the plug-in.
PluginSpec::~PluginSpec() = default;

QString PluginSpec::stateToString(State state)
{
    switch (state) {
    case Found:
        return Tr::tr("found");
    case Skipped:
        return Tr::tr("skipped");
    case Loaded:
        return Tr::tr("loaded");
    case Initialized:
        return Tr::tr("initialized");
    case Running:
        return Tr::tr("running");
    case Stopped:
        return Tr::tr("stopped");
    case Deleted:
        return Tr::tr("deleted");
    }
    return {};
}

// A later call replaces the earlier reason; metadata already read stays available.
void PluginSpec::skip(const QString &reason)
{
    m_state = Skipped;
    m_skipReason = reason;
}

// The whole string must parse: "1.2.3" passes, while "1.2-beta" stops at index 3 of 8 and fails.
// An empty string gives a null number and fails too.
static bool isValidVersion(const QString &version)
{
    qsizetype suffixIndex = 0;
    const QVersionNumber number = QVersionNumber::fromString(version, &suffixIndex);
    return !number.isNull() && suffixIndex == version.size();
}

// Compares numerically by segment, not as text: with the range 1.2 to 1.10, version 1.9 is met and
// 1.11 is not.
bool PluginSpec::versionInRange(const QString &version, const QString &compatVersion,
                                const QString &providedVersion)
{
    const QVersionNumber wanted = QVersionNumber::fromString(version);
    return QVersionNumber::fromString(compatVersion) <= wanted
        && wanted <= QVersionNumber::fromString(providedVersion);
}

bool PluginSpec::provides(const QString &id, const QString &version) const
{
    return id == m_id && versionInRange(version, m_compatVersion, m_version);
}

// Stops at the first failed check, and fields read before it keep their values: a bad "Version"
// still leaves name and id set. Run it once per object, since dependencies are appended to the
// list.
Result<> PluginSpec::readMetaData()
{
    m_loader = std::make_unique<QPluginLoader>(m_filePath);
    const QJsonObject loaderData = m_loader->metaData();
    if (loaderData.isEmpty())
        return ResultError(Tr::tr("The file is not a Qt plug-in."));
    const QString iid = loaderData.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(TARNIX_PLUGIN_IID)) {
        return ResultError(Tr::tr("The plug-in has the interface id \"%1\", not \"%2\".")
                               .arg(iid, QLatin1String(TARNIX_PLUGIN_IID)));
    }
    const QJsonValue metaValue = loaderData.value(QLatin1String("MetaData"));
    if (!metaValue.isObject())
        return ResultError(Tr::tr("The plug-in carries no metadata object."));
    m_metaData = metaValue.toObject();

    const auto text = [this](const char *key) {
        return m_metaData.value(QLatin1String(key)).toString();
    };
    m_name = text("Name");
    if (m_name.isEmpty())
        return ResultError(Tr::tr("The plug-in's metadata has no \"Name\"."));
    // The fallback is lower case ("MyTool" gives "mytool"), but an explicit "Id" keeps its case,
    // and provides() compares case-sensitively.
    m_id = text("Id");
    if (m_id.isEmpty())
        m_id = m_name.toLower();
    m_displayName = text("DisplayName");
    m_version = text("Version");
    if (!isValidVersion(m_version))
        return ResultError(
            Tr::tr("The plug-in's \"Version\" \"%1\" is not a version number.").arg(m_version));
    // Without "CompatVersion" the range shrinks to one version: a plug-in at 2.1 then meets a
    // dependency on 2.1 but not on 2.0.
    m_compatVersion = text("CompatVersion");
    if (m_compatVersion.isEmpty())
        m_compatVersion = m_version;
    if (!isValidVersion(m_compatVersion)) {
        return ResultError(Tr::tr("The plug-in's \"CompatVersion\" \"%1\" is not a version number.")
                               .arg(m_compatVersion));
    }
    m_platform = text("Platform");
    m_description = text("Description");
    // Accepts a list of lines or one string with newlines; any other type leaves the description
    // empty without an error.
    const QJsonValue longDescription = m_metaData.value(QLatin1String("LongDescription"));
    if (longDescription.isArray()) {
        for (const QJsonValue &line : longDescription.toArray())
            m_longDescription.append(line.toString());
    } else if (longDescription.isString()) {
        m_longDescription = longDescription.toString().split(QLatin1Char('\n'));
    }
    m_experimental = m_metaData.value(QLatin1String("Experimental")).toBool();

    // A missing key means no dependencies, but an explicit null is rejected, as it is neither
    // undefined nor an array.
    const QJsonValue dependencies = m_metaData.value(QLatin1String("Dependencies"));
    if (!dependencies.isUndefined() && !dependencies.isArray())
        return ResultError(Tr::tr("The plug-in's \"Dependencies\" is not a list."));
    for (const QJsonValue &value : dependencies.toArray()) {
        // An entry that is not an object becomes an empty one here, so the check for an empty id
        // rejects it.
        const QJsonObject object = value.toObject();
        PluginDependency dependency;
        dependency.id = object.value(QLatin1String("Id")).toString();
        dependency.version = object.value(QLatin1String("Version")).toString();
        if (dependency.id.isEmpty() || !isValidVersion(dependency.version)) {
            return ResultError(Tr::tr(
                "The plug-in has a dependency without \"Id\" or without a valid \"Version\"."));
        }
        m_dependencies.append(dependency);
    }
    return ResultOk;
}

Result<> PluginSpec::loadInstance()
{
    // This loads the module if needed, so code in it can run from here on.
    QObject *instance = m_loader->instance();
    if (!instance)
        return ResultError(Tr::tr("Loading the plug-in failed: %1").arg(m_loader->errorString()));
    m_plugin = qobject_cast<IPlugin *>(instance);
    if (!m_plugin)
        return ResultError(Tr::tr("The plug-in class does not derive from IPlugin."));
    return ResultOk;
}

} // namespace Tarnix
