#include "portlistaspect.h"

#include <QLineEdit>
#include <QPalette>
#include <QRegularExpressionValidator>

namespace Tarnix {

PortListAspect::PortListAspect(QObject *parent) : TypedAspect(parent) { }

PortListAspect::~PortListAspect() = default;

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
    setValue(stored.value_or(defaultValue()), Announcement::NoEmit);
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
