/*
 * Lets the user pick a distribution without freezing the dialog while WSL is asked.
 * chooseDistribution opens it with the list and OK disabled and starts the listing on another
 * thread; the event loop inside exec then delivers the result to showListing. That function either
 * enables the choice or leaves it disabled with an explanation.
 */
#include "wsldistributiondialog.h"

#include "wsldetection.h"

#include "wslcommands.h"
#include "wsldevicefactory.h"
#include "wsltr.h"

#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/settings/icore.h>
#include <host/widgets/infolabel.h>
#include <host/widgets/layoutbuilder.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace Tarnix;

namespace Wsl::Internal {

// Runs in the dialog's thread once the listing is in. Only the path with at least one offered name
// enables the list and OK; after an error, or with nothing to offer, both stay disabled and the
// user can only cancel.
static void showListing(const Result<QStringList> &listing, QComboBox *combo, InfoLabel *info,
                        QDialogButtonBox *buttons)
{
    if (!listing) {
        info->setType(InfoLabelType::Error);
        info->setText(Tr::tr("Could not list the WSL distributions of this host. If none is "
                             "installed, install one first.")
                      + "\n\n" + listing.error());
        return;
    }

    QStringList offered;
    for (const QString &name : *listing) {
        // With Ubuntu and Debian installed and a device for Ubuntu, only Debian is offered,
        // provided it is not an ignored name.
        if (!isIgnoredDistribution(name) && !hasDeviceFor(name))
            offered.append(name);
    }

    if (offered.isEmpty()) {
        info->setType(InfoLabelType::Warning);
        info->setText(listing->isEmpty()
                          ? Tr::tr("No WSL distribution is installed on this host.")
                          : Tr::tr("Every WSL distribution of this host has a device already."));
        return;
    }

    combo->addItems(offered);
    combo->setEnabled(true);
    info->hide();
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(true);
    // While it asked, only Cancel could take the focus; left there, Return would cancel.
    ok->setDefault(true);
    combo->setFocus();
}

QString chooseDistribution()
{
    // Lives on the stack: the widgets made with new below become its children through the layout
    // and are deleted with it.
    QDialog dialog(ICore::dialogParent());
    dialog.setWindowTitle(Tr::tr("WSL Distribution Selection"));

    auto combo = new QComboBox;
    combo->setEnabled(false);

    auto info = new InfoLabel(Tr::tr("Asking WSL about the installed distributions..."),
                              InfoLabelType::Information);
    info->setElideMode(Qt::ElideNone);

    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Off until showListing has filled the list, so that OK cannot answer with an empty name.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // If the dialog goes first, its context drops the continuation: no widget is touched.
    const QFuture<void> shown
        = asyncRun(QThread::InheritPriority,
                   [] { return checkedListing(installedDistributions()); })
              .then(&dialog, [combo, info, buttons](const Result<QStringList> &listing) {
                  showListing(listing, combo, info, buttons);
              });
    futureSynchronizer()->addFuture(shown);

    using namespace Layouting;
    Column {
        Form {Tr::tr("Distribution:"), combo, br},
        info,
        st,
        buttons,
    }
        .attachTo(&dialog);

    if (dialog.exec() == QDialog::Accepted)
        return combo->currentText();
    // Also the way out after a failed listing, which the caller therefore cannot tell from a plain
    // cancel.
    return {};
}

} // namespace Wsl::Internal
