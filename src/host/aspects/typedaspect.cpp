/*
 * Holds the explicit instantiations that the header's extern template declarations rely on; a new
 * value type needs both.
 */
#include "typedaspect.h"

#ifdef Q_CC_MSVC
#define TARNIX_HOST_TEMPLATE_EXPORT TARNIX_HOST_EXPORT
#else
#define TARNIX_HOST_TEMPLATE_EXPORT
#endif

namespace Tarnix {

template class TARNIX_HOST_TEMPLATE_EXPORT TypedAspect<QString>;
template class TARNIX_HOST_TEMPLATE_EXPORT TypedAspect<bool>;
template class TARNIX_HOST_TEMPLATE_EXPORT TypedAspect<PortList>;

} // namespace Tarnix
