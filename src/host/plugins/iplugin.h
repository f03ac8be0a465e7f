// The base of every plug-in that the host loads.
//
// A plug-in module declares its class with
//     Q_PLUGIN_METADATA(IID TARNIX_PLUGIN_IID FILE "MyPlugin.json")
// and the JSON file carries Name, Id, Version, CompatVersion, Platform, Dependencies, ...
#pragma once

#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QObject>
#include <QStringList>

#define TARNIX_PLUGIN_IID "org.tarnix.Tarnix.IPlugin/1.0"

namespace Tarnix {

class TARNIX_HOST_EXPORT IPlugin : public QObject
{
    Q_OBJECT

public:
    enum ShutdownFlag { SynchronousShutdown, AsynchronousShutdown };

    IPlugin();
    ~IPlugin() override;

    // After every plug-in it depends on; register factories, commands and the like here.
    virtual void initialize();
    // The host calls this one; the default calls initialize() and succeeds. An error skips
    // the plug-in and those that depend on it.
    virtual Result<> initialize(const QStringList &arguments);
    // Once every plug-in is initialized, in the same order.
    virtual void allPluginsInitialized();
    // From the event loop after start-up; true when there was something to do.
    virtual bool delayedInitialize();
    // At shutdown, in reverse order. AsynchronousShutdown: the plug-in emits
    // asynchronousShutdownFinished() when it is done.
    virtual ShutdownFlag aboutToShutdown();
    // A command given to a running host; may return an object that lives while it runs.
    virtual QObject *remoteCommand(const QStringList &options, const QString &workingDirectory,
                                   const QStringList &arguments);

signals:
    void asynchronousShutdownFinished();
};

} // namespace Tarnix
