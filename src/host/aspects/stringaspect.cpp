#include "stringaspect.h"

#include <host/widgets/elidinglabel.h>

#include <QLineEdit>
#include <QTextEdit>

namespace Tarnix {

StringAspect::StringAspect(QObject *parent) : BaseAspect(parent) { }

StringAspect::~StringAspect() = default;

QString StringAspect::value() const
{
    return m_data.value();
}

void StringAspect::setValue(const QString &value, Announcement announcement)
{
    const Internal::AspectChanges changes = m_data.setValue(value);
    announce(changes.value, changes.volatileValue, announcement);
}

QString StringAspect::volatileValue() const
{
    return m_data.volatileValue();
}

void StringAspect::setVolatileValue(const QString &value)
{
    if (m_data.setVolatileValue(value))
        announce(false, true, Announcement::DoEmit);
}

void StringAspect::setDefaultValue(const QString &value)
{
    const Internal::AspectChanges changes = m_data.setDefaultValue(value);
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
}

QString StringAspect::defaultValue() const
{
    return m_data.defaultValue();
}

StringAspect::DisplayStyle StringAspect::displayStyle() const
{
    return m_displayStyle;
}

void StringAspect::setDisplayStyle(DisplayStyle style)
{
    m_displayStyle = style;
}

QString StringAspect::placeHolderText() const
{
    return m_placeHolderText;
}

void StringAspect::setPlaceHolderText(const QString &text)
{
    m_placeHolderText = text;
    updateEditors();
}

bool StringAspect::isDirty() const
{
    return m_data.isDirty();
}

void StringAspect::apply()
{
    if (m_data.apply())
        announce(true, false, Announcement::DoEmit);
}

void StringAspect::cancel()
{
    if (m_data.cancel())
        announce(false, true, Announcement::DoEmit);
}

QWidget *StringAspect::createEditor()
{
    QWidget *editor = nullptr;
    switch (m_displayStyle) {
    case LabelDisplay: {
        auto label = new ElidingLabel;
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setTextFormat(Qt::PlainText);
        editor = label;
        break;
    }
    case LineEditDisplay:
    case PasswordLineEditDisplay: {
        auto lineEdit = new QLineEdit;
        if (m_displayStyle == PasswordLineEditDisplay)
            lineEdit->setEchoMode(QLineEdit::Password);
        connect(lineEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (!isUpdatingEditors())
                setVolatileValue(text);
        });
        editor = lineEdit;
        break;
    }
    case TextEditDisplay: {
        auto textEdit = new QTextEdit;
        textEdit->setAcceptRichText(false);
        connect(textEdit, &QTextEdit::textChanged, this, [this, textEdit] {
            if (!isUpdatingEditors())
                setVolatileValue(textEdit->toPlainText());
        });
        editor = textEdit;
        break;
    }
    }
    registerEditor(editor);
    return editor;
}

QVariant StringAspect::settingsValue() const
{
    return value();
}

void StringAspect::setSettingsValue(const QVariant &value)
{
    const Internal::AspectChanges changes
        = value.isValid() ? m_data.setValue(value.toString()) : m_data.resetToDefault();
    announce(changes.value, changes.volatileValue, Announcement::NoEmit);
}

void StringAspect::updateEditor(QWidget *editor)
{
    const QString text = volatileValue();
    if (auto lineEdit = qobject_cast<QLineEdit *>(editor)) {
        if (lineEdit->text() != text)
            lineEdit->setText(text);
        lineEdit->setPlaceholderText(m_placeHolderText);
        lineEdit->setReadOnly(isReadOnly());
    } else if (auto textEdit = qobject_cast<QTextEdit *>(editor)) {
        if (textEdit->toPlainText() != text)
            textEdit->setPlainText(text);
        textEdit->setPlaceholderText(m_placeHolderText);
        textEdit->setReadOnly(isReadOnly());
    } else if (auto label = qobject_cast<QLabel *>(editor)) {
        label->setText(text);
    }
}

} // namespace Tarnix
