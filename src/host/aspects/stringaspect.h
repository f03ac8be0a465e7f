// A text setting, shown as a label or edited in a line edit, text edit or password field.
#pragma once

#include "typedaspect.h"

namespace Tarnix {

class TARNIX_HOST_EXPORT StringAspect : public TypedAspect<QString>
{
    Q_OBJECT

public:
    enum DisplayStyle {
        LabelDisplay = 0, // the default: the value is shown, not edited
        LineEditDisplay = 1,
        TextEditDisplay = 2,
        PasswordLineEditDisplay = 3
    };

    explicit StringAspect(QObject *parent = nullptr);
    ~StringAspect() override;

    DisplayStyle displayStyle() const;
    // Applies to editors made afterwards.
    void setDisplayStyle(DisplayStyle style);

    QString placeHolderText() const;
    void setPlaceHolderText(const QString &text);

protected:
    QWidget *createEditor() override;
    QVariant settingsValue() const override;
    void setSettingsValue(const QVariant &value) override;
    void updateEditor(QWidget *editor) override;

private:
    DisplayStyle m_displayStyle = LabelDisplay;
    QString m_placeHolderText;
};

} // namespace Tarnix
