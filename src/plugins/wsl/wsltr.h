#pragma once

#include <QCoreApplication>

namespace Wsl {

// Every text the plug-in shows, context "Tarnix::Wsl".
struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(Tarnix::Wsl)
};

} // namespace Wsl
