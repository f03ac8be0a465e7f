// The page on which the user edits one device's settings. The host marks its settings dialog
// changed when the page says so (settingsDirtyChanged) and asks the page to write the edits
// into the device before it applies the device's settings.
#pragma once

#include "idevice.h"
#include <host/tarnixhost_global.h>

#include <QWidget>

namespace Tarnix {

class TARNIX_HOST_EXPORT IDeviceWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IDeviceWidget(const IDevice::Ptr &device, QWidget *parent = nullptr);
    ~IDeviceWidget() override;

    // Writes what the page holds beyond the device's aspects into the device.
    virtual void commitEdits() = 0;
    // Edited since the page opened (or since setDirty(false)), or the device's aspects are.
    virtual bool isDirty() const;

    IDevice::Ptr device() const;

    void setDirty(bool dirty);
    void markSettingsDirty() { setDirty(true); }

    // Every editor below widget (line edits, text edits, check boxes and other buttons, combo
    // and spin boxes) marks the page dirty when the user edits it.
    void installMarkSettingsDirtyTriggerRecursively(QWidget *widget);

signals:
    void settingsDirtyChanged(bool dirty);

private:
    const IDevice::Ptr m_device;
    bool m_dirty = false;
};

} // namespace Tarnix
