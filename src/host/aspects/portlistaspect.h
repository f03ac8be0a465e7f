// A port-list setting, edited as text ("10000-10100,10200").
#pragma once

#include "aspectvalue_p.h"
#include "baseaspect.h"
#include "portlist.h"

namespace Tarnix {

class TARNIX_HOST_EXPORT PortListAspect : public BaseAspect
{
    Q_OBJECT

public:
    explicit PortListAspect(QObject *parent = nullptr);
    ~PortListAspect() override;

    PortList value() const;
    PortList operator()() const { return value(); }
    void setValue(const PortList &value, Announcement announcement = Announcement::DoEmit);

    PortList volatileValue() const;
    void setVolatileValue(const PortList &value);

    // Also sets the value.
    void setDefaultValue(const PortList &value);
    PortList defaultValue() const;

    bool isDirty() const override;
    void apply() override;
    void cancel() override;

protected:
    QWidget *createEditor() override;
    QVariant settingsValue() const override;
    void setSettingsValue(const QVariant &value) override;
    void updateEditor(QWidget *editor) override;

private:
    Internal::AspectValue<PortList> m_data;
};

} // namespace Tarnix
