// Hooks the WSL support into the host: the device scheme, the one device factory, and the
// detection of new distributions at every start.
#pragma once

#include <host/plugins/iplugin.h>

namespace Wsl::Internal {

class WslPlugin final : public Tarnix::IPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TARNIX_PLUGIN_IID FILE "Wsl.json")

public:
    WslPlugin();
    ~WslPlugin() override;

private:
    using Tarnix::IPlugin::initialize;
    void initialize() override;
    void allPluginsInitialized() override;
};

} // namespace Wsl::Internal
