// Drives the modal selection dialog from inside its own event loop: a timer waits until the
// dialog is the active modal widget and hands its widgets to the test.
#pragma once

#include <host/widgets/infolabel.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

// The widgets of the dialog; null once it has gone.
struct SelectionDialog
{
    QPointer<QDialog> dialog;
    QPointer<QComboBox> combo;
    QPointer<Tarnix::InfoLabel> info;
    QPointer<QDialogButtonBox> buttons;

    QPushButton *ok() const { return buttons->button(QDialogButtonBox::Ok); }
    QPushButton *cancel() const { return buttons->button(QDialogButtonBox::Cancel); }
    bool isAsking() const { return info->isVisibleTo(dialog) && info->text() == askingText(); }

    static QString askingText()
    {
        return QStringLiteral("Asking WSL about the installed distributions...");
    }
};

// Armed on construction: calls act with the next modal dialog that is shown. act is to end it
// (OK, Cancel, Escape...); a dialog that act leaves open, after a failed check for instance, is
// rejected so that the test goes on.
class SelectionDialogDriver
{
public:
    explicit SelectionDialogDriver(std::function<void(const SelectionDialog &)> act)
        : m_act(std::move(act))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { visit(); });
        m_timer.start();
    }

    bool wasShown() const { return m_shown; }
    const SelectionDialog &widgets() const { return m_widgets; }

private:
    void visit()
    {
        auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        m_timer.stop();
        m_shown = true;
        m_widgets.dialog = dialog;
        m_widgets.combo = dialog->findChild<QComboBox *>();
        m_widgets.info = dialog->findChild<Tarnix::InfoLabel *>();
        m_widgets.buttons = dialog->findChild<QDialogButtonBox *>();
        if (m_widgets.combo && m_widgets.info && m_widgets.buttons)
            m_act(m_widgets);
        else
            QTest::qFail("The dialog lacks its combo box, info label or buttons.", __FILE__,
                         __LINE__);
        if (m_widgets.dialog && m_widgets.dialog->isVisible())
            m_widgets.dialog->reject();
    }

    std::function<void(const SelectionDialog &)> m_act;
    QTimer m_timer;
    bool m_shown = false;
    SelectionDialog m_widgets;
};
