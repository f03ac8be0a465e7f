#include "portlistaspect.h"

#include <QLineEdit>
#include <QPalette>
#include <QRegularExpressionValidator>

namespace Tarnix {

PortListAspect::PortListAspect(QObject *parent) : BaseAspect(parent) { }

PortListAspect::~PortListAspect() = default;

PortList PortListAspect::value() const
{
    return m_data.value();
}

void PortListAspect::setValue(const PortList &value, Announcement announcement)
{
    const Internal::AspectChanges changes = m_data.setValue(value);
    announce(changes.value, changes.volatileValue, announcement);
}

PortList PortListAspect::volatileValue() const
{
    return m_data.volatileValue();
}

void PortListAspect::setVolatileValue(const PortList &value)
{
    if (m_data.setVolatileValue(value))
        announce(false, true, Announcement::DoEmit);
}

void PortListAspect::setDefaultValue(const PortList &value)
{
    const Internal::AspectChanges changes = m_data.setDefaultValue(value);
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
}

PortList PortListAspect::defaultValue() const
{
    return m_data.defaultValue();
}

bool PortListAspect::isDirty() const
{
    return m_data.isDirty();
}

void PortListAspect::apply()
{
    if (m_data.apply())
        announce(true, false, Announcement::DoEmit);
}

void PortListAspect::cancel()
{
    if (m_data.cancel())
        announce(false, true, Announcement::DoEmit);
}

QWidget *PortListAspect::createEditor()
{
    auto lineEdit = new QLineEdit;
    lineEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(PortList::regularExpression()), lineEdit));
    connect(lineEdit, &QLineEdit::textChanged, this, [this, lineEdit](const QString &text) {
        if (isUpdatingEditors())
            return;
        // Half-typed text ("10000-") keeps the last complete list and says what is wrong.
        const Result<PortList> list = PortList::parse(text);
        QPalette palette;
        if (!list)
            palette.setColor(QPalette::Text, Qt::red);
        lineEdit->setPalette(palette);
        lineEdit->setToolTip(list ? toolTip() : list.error());
        if (list)
            setVolatileValue(*list);
    });
    registerEditor(lineEdit);
    return lineEdit;
}

QVariant PortListAspect::settingsValue() const
{
    return value().toString();
}

void PortListAspect::setSettingsValue(const QVariant &value)
{
    // Text that is no port list (edited by hand) counts as missing.
    const Result<PortList> stored
        = value.isValid() ? PortList::parse(value.toString()) : Result<PortList>(defaultValue());
    const Internal::AspectChanges changes
        = stored ? m_data.setValue(*stored) : m_data.resetToDefault();
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
}

void PortListAspect::updateEditor(QWidget *editor)
{
    auto lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit)
        return;
    // Leaves "10000 - 10100" alone when it means the volatile list already.
    const Result<PortList> shown = PortList::parse(lineEdit->text());
    if (!shown || *shown != volatileValue())
        lineEdit->setText(volatileValue().toString());
    lineEdit->setReadOnly(isReadOnly());
}

} // namespace Tarnix
