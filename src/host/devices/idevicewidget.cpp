/*
 * Keeps the edited state of a settings page and ties it to the editors on it. An edit in a hooked
 * editor runs markSettingsDirty(), which goes through setDirty() and emits settingsDirtyChanged
 * when the flag flips. isDirty() joins this flag with the device's own, so a page can be dirty
 * without the signal having been sent.
 */
#include "idevicewidget.h"

#include <host/tarnixassert.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

namespace Tarnix {

IDeviceWidget::IDeviceWidget(const IDevice::Ptr &device, QWidget *parent)
    : QWidget(parent), m_device(device)
{
    TARNIX_CHECK(device);
}

IDeviceWidget::~IDeviceWidget() = default;

bool IDeviceWidget::isDirty() const
{
    return m_dirty || (m_device && m_device->isDirty());
}

IDevice::Ptr IDeviceWidget::device() const
{
    return m_device;
}

// The signal is sent on a change of the flag, so typing ten letters announces it once. Clearing
// the flag leaves the device's own dirty state as it is.
void IDeviceWidget::setDirty(bool dirty)
{
    if (m_dirty == dirty)
        return;
    m_dirty = dirty;
    emit settingsDirtyChanged(dirty);
}

// Hooks the editors that exist at the time of the call, not ones added later.
void IDeviceWidget::installMarkSettingsDirtyTriggerRecursively(QWidget *widget)
{
    TARNIX_ASSERT(widget, return );
    // Only user edits count: signals that programmatic updates also send are avoided.
    const auto mark = [this] {
        markSettingsDirty();
    };
    for (QLineEdit *edit : widget->findChildren<QLineEdit *>()) {
        // The line edits inside combo and spin boxes are handled with their owners.
        if (!qobject_cast<QComboBox *>(edit->parentWidget())
            && !qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
            connect(edit, &QLineEdit::textEdited, this, mark);
    }
    for (QTextEdit *edit : widget->findChildren<QTextEdit *>()) {
        if (!edit->isReadOnly())
            connect(edit, &QTextEdit::textChanged, this, mark);
    }
    for (QPlainTextEdit *edit : widget->findChildren<QPlainTextEdit *>()) {
        if (!edit->isReadOnly())
            connect(edit, &QPlainTextEdit::textChanged, this, mark);
    }
    // setChecked() does not send clicked(). Buttons that cannot be checked hold no value and are
    // passed over.
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>()) {
        if (button->isCheckable())
            connect(button, &QAbstractButton::clicked, this, mark);
    }
    for (QComboBox *combo : widget->findChildren<QComboBox *>()) {
        connect(combo, &QComboBox::activated, this, mark);
        if (combo->isEditable() && combo->lineEdit())
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, mark);
    }
    for (QSpinBox *spin : widget->findChildren<QSpinBox *>())
        connect(spin, &QSpinBox::valueChanged, this, mark);
}

} // namespace Tarnix
