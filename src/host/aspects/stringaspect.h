// A text setting, shown as a label or edited in a line edit, text edit or password field.
#pragma once

#include "aspectvalue_p.h"
#include "baseaspect.h"

namespace Tarnix {

class TARNIX_HOST_EXPORT StringAspect : public BaseAspect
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

    QString value() const;
    QString operator()() const { return value(); }
    void setValue(const QString &value, Announcement announcement = Announcement::DoEmit);

    QString volatileValue() const;
    void setVolatileValue(const QString &value);

    // Also sets the value.
    void setDefaultValue(const QString &value);
    QString defaultValue() const;

    DisplayStyle displayStyle() const;
    // Applies to editors made afterwards.
    void setDisplayStyle(DisplayStyle style);

    QString placeHolderText() const;
    void setPlaceHolderText(const QString &text);

    bool isDirty() const override;
    void apply() override;
    void cancel() override;

protected:
    QWidget *createEditor() override;
    QVariant settingsValue() const override;
    void setSettingsValue(const QVariant &value) override;
    void updateEditor(QWidget *editor) override;

private:
    Internal::AspectValue<QString> m_data;
    DisplayStyle m_displayStyle = LabelDisplay;
    QString m_placeHolderText;
};

} // namespace Tarnix
