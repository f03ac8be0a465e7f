/*
 * Shows a boolean as a check box and builds the form row to suit the chosen label placement. A
 * click runs through the toggled slot into the volatile value; in the other direction
 * updateEditor() writes the volatile value, text and enabled state into the box. For storage the
 * applied value, not the edited one, is handed out.
 */
#include "boolaspect.h"

#include <host/widgets/layoutbuilder.h>

#include <QCheckBox>

namespace Tarnix {

BoolAspect::BoolAspect(QObject *parent) : TypedAspect(parent) { }

BoolAspect::~BoolAspect() = default;

BoolAspect::LabelPlacement BoolAspect::labelPlacement() const
{
    return m_labelPlacement;
}

void BoolAspect::setLabelPlacement(LabelPlacement placement)
{
    // Read when a row is built and when a box is refreshed, so it has to be set before
    // addToLayout() to shape the row.
    m_labelPlacement = placement;
}

void BoolAspect::addToLayout(Layouting::Layout &parent)
{
    QWidget *checkBox = createEditor();
    switch (m_labelPlacement) {
    case LabelPlacement::AtCheckBox:
        parent.addEmptyCell();
        parent.addWidget(checkBox);
        break;
    case LabelPlacement::Compact:
        parent.addWidget(checkBox);
        break;
    case LabelPlacement::InExtraLabel:
        addLabelAndEditor(parent, checkBox);
        break;
    }
}

QWidget *BoolAspect::createEditor()
{
    auto checkBox = new QCheckBox;
    connect(checkBox, &QCheckBox::toggled, this, [this](bool checked) {
        // setChecked() in updateEditor() also emits toggled; without this test a refresh would be
        // taken for a user's click.
        if (!isUpdatingEditors())
            setVolatileValue(checked);
    });
    registerEditor(checkBox);
    return checkBox;
}

QVariant BoolAspect::settingsValue() const
{
    return value();
}

void BoolAspect::setSettingsValue(const QVariant &value)
{
    setValue(value.isValid() ? value.toBool() : defaultValue(), Announcement::NoEmit);
}

void BoolAspect::updateEditor(QWidget *editor)
{
    if (auto checkBox = qobject_cast<QCheckBox *>(editor)) {
        checkBox->setText(m_labelPlacement == LabelPlacement::InExtraLabel ? QString()
                                                                           : labelText());
        checkBox->setChecked(volatileValue());
        checkBox->setEnabled(!isReadOnly());
    }
}

} // namespace Tarnix
