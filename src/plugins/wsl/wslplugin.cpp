#include "wslplugin.h"

#include "wslconstants.h"
#include "wsldetection.h"
#include "wsldevicefactory.h"
#include "wslhostcommands.h"

#include <host/threads/async.h>
#include <host/paths/fsengine.h>
#include <host/threads/futuresynchronizer.h>
#include <host/threads/shutdownguard.h>

using namespace Tarnix;

namespace Wsl::Internal {

// The one factory of the process; it goes when the host's shutdown guard goes.
class FactoryHolder
{
public:
    FactoryHolder() : factory(new WslDeviceFactory)
    {
        QObject::connect(shutdownGuard(), &QObject::destroyed, shutdownGuard(), [this] {
            delete factory;
            factory = nullptr;
            shutDown() = true;
        });
    }

    // Set once the guard has deleted the factory.
    static bool &shutDown()
    {
        static bool value = false;
        return value;
    }

    WslDeviceFactory *factory = nullptr;
};

WslPlugin::WslPlugin()
{
    FSEngine::registerDeviceScheme(Constants::WSL_SCHEME);
}

WslPlugin::~WslPlugin()
{
    FSEngine::unregisterDeviceScheme(Constants::WSL_SCHEME);
}

void WslPlugin::initialize()
{
    static FactoryHolder holder;
    static const bool commandsRegistered = (registerWslHostCommands(), true);
    Q_UNUSED(commandsRegistered)
}

void WslPlugin::allPluginsInitialized()
{
    const QFuture<void> created = asyncRun(QThread::InheritPriority, detectDistributions)
                                      .then(this, [](const QStringList &names) {
                                          // The host's synchroniser lets a listing that ends during
                                          // the shutdown deliver its result after the factory has
                                          // gone; nothing can be made from it then.
                                          if (!FactoryHolder::shutDown())
                                              createDetectedDevices(names);
                                      });
    futureSynchronizer()->addFuture(created);
    announceSlowListing(created, this);
}

} // namespace Wsl::Internal
