#pragma once

#include <QCoreApplication>

namespace Tarnix {

// The host's own user-visible texts, context "Tarnix".
struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(Tarnix)
};

} // namespace Tarnix
