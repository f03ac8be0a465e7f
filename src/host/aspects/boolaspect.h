// A yes/no setting, edited in a check box.
#pragma once

#include "typedaspect.h"

QT_BEGIN_NAMESPACE
class QCheckBox;
QT_END_NAMESPACE

namespace Tarnix {

class TARNIX_HOST_EXPORT BoolAspect : public TypedAspect<bool>
{
    Q_OBJECT

public:
    // Where the label text goes in a form row.
    enum class LabelPlacement {
        AtCheckBox = 0, // the default: the check box text, in the field column
        Compact = 1, // the check box text, the check box spanning the row
        InExtraLabel = 2 // a label in the label column, the check box without text
    };

    explicit BoolAspect(QObject *parent = nullptr);
    ~BoolAspect() override;

    LabelPlacement labelPlacement() const;
    void setLabelPlacement(LabelPlacement placement);

    void addToLayout(Layouting::Layout &parent) override;

protected:
    QWidget *createEditor() override;
    QVariant settingsValue() const override;
    void setSettingsValue(const QVariant &value) override;
    void updateEditor(QWidget *editor) override;

private:
    LabelPlacement m_labelPlacement = LabelPlacement::AtCheckBox;
};

} // namespace Tarnix
