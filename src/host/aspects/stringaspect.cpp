/*
 * Builds the editor widget for a text setting and keeps it in step with the volatile value. Typing
 * goes from the widget's textChanged signal to setVolatileValue(), while updateEditor() carries
 * the value back into the widget; the isUpdatingEditors() test keeps the second path from feeding
 * the first. Settings are read and written as plain strings, and loading one emits no signals.
 */
#include "stringaspect.h"

#include <host/widgets/elidinglabel.h>

#include <QLineEdit>
#include <QTextEdit>

namespace Tarnix {

StringAspect::StringAspect(QObject *parent) : TypedAspect(parent) { }

StringAspect::~StringAspect() = default;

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
    // Unlike the display style, a new placeholder also reaches editors that exist already.
    updateEditors();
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
    // A missing setting falls back to the default, while a stored empty string is a valid QVariant
    // and stays empty.
    setValue(value.isValid() ? value.toString() : defaultValue(), Announcement::NoEmit);
}

void StringAspect::updateEditor(QWidget *editor)
{
    const QString text = volatileValue();
    if (auto lineEdit = qobject_cast<QLineEdit *>(editor)) {
        // Setting equal text again would move the cursor to the end while the user types in the
        // middle.
        if (lineEdit->text() != text)
            lineEdit->setText(text);
        lineEdit->setPlaceholderText(m_placeHolderText);
        lineEdit->setReadOnly(isReadOnly());
    } else if (auto textEdit = qobject_cast<QTextEdit *>(editor)) {
        // setPlainText() also resets the cursor and the undo history, so it runs just for text
        // that differs.
        if (textEdit->toPlainText() != text)
            textEdit->setPlainText(text);
        textEdit->setPlaceholderText(m_placeHolderText);
        textEdit->setReadOnly(isReadOnly());
    } else if (auto label = qobject_cast<QLabel *>(editor)) {
        label->setText(text);
    }
}

} // namespace Tarnix
