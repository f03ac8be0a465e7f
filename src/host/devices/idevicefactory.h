// Makes devices of one type: new ones for the user (the creator) and empty ones that a stored
// map is restored into (the construction function). Every factory that exists is registered.
#pragma once

#include "idevice.h"

namespace Tarnix {

class TARNIX_HOST_EXPORT IDeviceFactory
{
public:
    explicit IDeviceFactory(Id deviceType);
    virtual ~IDeviceFactory();

    IDeviceFactory(const IDeviceFactory &) = delete;
    IDeviceFactory &operator=(const IDeviceFactory &) = delete;

    Id deviceType() const;
    QString displayName() const;
    void setDisplayName(const QString &name);
    Id executionTypeId() const;
    void setExecutionTypeId(Id id);

    // An empty pointer from the creator means that nothing was made (the user cancelled).
    void setCreator(const std::function<IDevice::Ptr()> &creator);
    void setConstructionFunction(const std::function<IDevice::Ptr()> &construct);

    bool canCreate() const;
    IDevice::Ptr create() const;
    IDevice::Ptr construct() const;

    virtual bool canRestore(const Store &map) const; // base: true

    static IDeviceFactory *find(Id type);
    static QList<IDeviceFactory *> allDeviceFactories();

private:
    const Id m_deviceType;
    QString m_displayName;
    Id m_executionTypeId;
    std::function<IDevice::Ptr()> m_creator;
    std::function<IDevice::Ptr()> m_constructionFunction;
};

} // namespace Tarnix
