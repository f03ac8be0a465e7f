#include "boolaspect.h"

#include <host/widgets/layoutbuilder.h>

#include <QCheckBox>

namespace Tarnix {

BoolAspect::BoolAspect(QObject *parent) : BaseAspect(parent) { }

BoolAspect::~BoolAspect() = default;

bool BoolAspect::value() const
{
    return m_data.value();
}

void BoolAspect::setValue(bool value, Announcement announcement)
{
    const Internal::AspectChanges changes = m_data.setValue(value);
    announce(changes.value, changes.volatileValue, announcement);
}

bool BoolAspect::volatileValue() const
{
    return m_data.volatileValue();
}

void BoolAspect::setVolatileValue(bool value)
{
    if (m_data.setVolatileValue(value))
        announce(false, true, Announcement::DoEmit);
}

void BoolAspect::setDefaultValue(bool value)
{
    const Internal::AspectChanges changes = m_data.setDefaultValue(value);
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
}

bool BoolAspect::defaultValue() const
{
    return m_data.defaultValue();
}

BoolAspect::LabelPlacement BoolAspect::labelPlacement() const
{
    return m_labelPlacement;
}

void BoolAspect::setLabelPlacement(LabelPlacement placement)
{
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

bool BoolAspect::isDirty() const
{
    return m_data.isDirty();
}

void BoolAspect::apply()
{
    if (m_data.apply())
        announce(true, false, Announcement::DoEmit);
}

void BoolAspect::cancel()
{
    if (m_data.cancel())
        announce(false, true, Announcement::DoEmit);
}

QWidget *BoolAspect::createEditor()
{
    auto checkBox = new QCheckBox;
    connect(checkBox, &QCheckBox::toggled, this, [this](bool checked) {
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
    const Internal::AspectChanges changes
        = value.isValid() ? m_data.setValue(value.toBool()) : m_data.resetToDefault();
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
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
