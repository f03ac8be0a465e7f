/*
 * Enters device factories in one process-wide list as they are built, takes them out as they are
 * destroyed, and makes devices through the functions they were given. The lookups read the list
 * under the mutex that the constructor and destructor also take. Until its function is set,
 * create() or construct() answers an empty pointer.
 */
#include "idevicefactory.h"

#include <host/tarnixassert.h>

#include <QMutex>
#include <QMutexLocker>

namespace Tarnix {

namespace {

struct Registry
{
    QMutex mutex;
    QList<IDeviceFactory *> factories;
};

// Built on first use, so factories that are static objects can register during start-up in
// whatever order their files are initialised. The list also outlives them, being complete before
// their constructors end.
Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

IDeviceFactory::IDeviceFactory(Id deviceType) : m_deviceType(deviceType)
{
    TARNIX_CHECK(deviceType.isValid());
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.factories.append(this);
}

IDeviceFactory::~IDeviceFactory()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.factories.removeOne(this);
}

Id IDeviceFactory::deviceType() const
{
    return m_deviceType;
}

QString IDeviceFactory::displayName() const
{
    return m_displayName;
}

void IDeviceFactory::setDisplayName(const QString &name)
{
    m_displayName = name;
}

Id IDeviceFactory::executionTypeId() const
{
    return m_executionTypeId;
}

void IDeviceFactory::setExecutionTypeId(Id id)
{
    m_executionTypeId = id;
}

void IDeviceFactory::setCreator(const std::function<IDevice::Ptr()> &creator)
{
    m_creator = creator;
}

void IDeviceFactory::setConstructionFunction(const std::function<IDevice::Ptr()> &construct)
{
    m_constructionFunction = construct;
}

bool IDeviceFactory::canCreate() const
{
    return bool(m_creator);
}

IDevice::Ptr IDeviceFactory::create() const
{
    return m_creator ? m_creator() : IDevice::Ptr();
}

IDevice::Ptr IDeviceFactory::construct() const
{
    return m_constructionFunction ? m_constructionFunction() : IDevice::Ptr();
}

bool IDeviceFactory::canRestore(const Store &) const
{
    return true;
}

// With two factories of one type, the first registered wins.
IDeviceFactory *IDeviceFactory::find(Id type)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    for (IDeviceFactory *factory : std::as_const(r.factories)) {
        if (factory->deviceType() == type)
            return factory;
    }
    return nullptr;
}

// The copy lets callers loop without the lock.
QList<IDeviceFactory *> IDeviceFactory::allDeviceFactories()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.factories;
}

} // namespace Tarnix
