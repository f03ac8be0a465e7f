// A port-list setting, edited as text ("10000-10100,10200").
#pragma once

#include "portlist.h"
#include "typedaspect.h"

namespace Tarnix {

// Text from the editor reaches the volatile value once it parses as a whole; until then the last
// complete list stays. Settings hold the list's text.
class TARNIX_HOST_EXPORT PortListAspect : public TypedAspect<PortList>
{
    Q_OBJECT

public:
    explicit PortListAspect(QObject *parent = nullptr);
    ~PortListAspect() override;

protected:
    QWidget *createEditor() override;
    QVariant settingsValue() const override;
    void setSettingsValue(const QVariant &value) override;
    void updateEditor(QWidget *editor) override;

};

} // namespace Tarnix
