// Drives the modal selection dialog from inside its own event loop: a timer waits until the
// dialog is the active modal widget and hands its widgets to the test.
#pragma once

#include <plugins/wsl/wsldistributiondialog.h>

#include <host/infolabel.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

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

// Calls act with the dialog's widgets once it is shown; act ends the dialog (OK, Cancel,
// Escape...). A dialog that act leaves open, after a failed check for instance, is rejected so
// that the test goes on. The result is what the action ends in: what chooseDistribution answered
// and the widgets, whose pointers are null once the dialog has gone.
struct DialogRun
{
    bool shown = false;
    QString answer;
    SelectionDialog widgets;
};

inline DialogRun runSelectionDialog(const std::function<void(const SelectionDialog &)> &act)
{
    DialogRun run;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        run.shown = true;
        run.widgets.dialog = dialog;
        run.widgets.combo = dialog->findChild<QComboBox *>();
        run.widgets.info = dialog->findChild<Tarnix::InfoLabel *>();
        run.widgets.buttons = dialog->findChild<QDialogButtonBox *>();
        if (run.widgets.combo && run.widgets.info && run.widgets.buttons)
            act(run.widgets);
        else
            QTest::qFail("The dialog lacks its combo box, info label or buttons.", __FILE__,
                         __LINE__);
        if (run.widgets.dialog && run.widgets.dialog->isVisible())
            run.widgets.dialog->reject();
    });
    timer.start();
    run.answer = Wsl::Internal::chooseDistribution();
    return run;
}
