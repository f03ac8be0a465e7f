/*
 * The defaults of the plug-in hooks, so that a plug-in overrides just those it needs. The
 * initialize() with arguments calls the plain one and reports success, so a plug-in that can fail
 * overrides the former.
 */
#include "iplugin.h"

namespace Tarnix {

IPlugin::IPlugin() = default;

IPlugin::~IPlugin() = default;

void IPlugin::initialize() { }

Result<> IPlugin::initialize(const QStringList &arguments)
{
    Q_UNUSED(arguments)
    initialize();
    return ResultOk;
}

void IPlugin::allPluginsInitialized() { }

bool IPlugin::delayedInitialize()
{
    return false;
}

IPlugin::ShutdownFlag IPlugin::aboutToShutdown()
{
    return SynchronousShutdown;
}

QObject *IPlugin::remoteCommand(const QStringList &options, const QString &workingDirectory,
                                const QStringList &arguments)
{
    Q_UNUSED(options)
    Q_UNUSED(workingDirectory)
    Q_UNUSED(arguments)
    return nullptr;
}

} // namespace Tarnix
