/*
 * Builds the settings page of a WSL device. The state label starts with a provisional text and is
 * filled in later, either by a background query about the distribution or by a user problem the
 * device has found, which takes precedence. The editors are the device's own aspects, so edits
 * land in their volatile values, and the command line label is rebuilt from those before anything
 * is applied.
 */
#include "wsldevicewidget.h"

#include "wslcommands.h"
#include "wsldevice.h"
#include "wsldeviceview.h"
#include "wsltr.h"

#include <host/devices/devicemanager.h>
#include <host/tarnixassert.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/widgets/infolabel.h>
#include <host/widgets/layoutbuilder.h>

#include <QLabel>

using namespace Tarnix;

namespace Wsl::Internal {

WslDeviceWidget::WslDeviceWidget(const IDevice::Ptr &device) : IDeviceWidget(device)
{
    const auto wslDevice = std::dynamic_pointer_cast<WslDevice>(device);
    // For any other kind of device the page stays empty, as everything below needs the WSL
    // settings.
    TARNIX_ASSERT(wslDevice, return );

    auto stateLabel = new InfoLabel;
    stateLabel->setElideMode(Qt::ElideNone);
    stateLabel->setType(InfoLabelType::Information);
    stateLabel->setText(Tr::tr("Asking WSL about the distribution..."));

    // A user the distribution does not have makes every program fail: that is the state
    // while it lasts, as the environment's read finds it.
    const auto showUserProblem = [stateLabel, device = wslDevice->view()] {
        // The return value tells the caller whether the label is taken by a problem; when there is
        // none, the label is left as it is.
        const QString problem = device.userProblem();
        if (problem.isEmpty())
            return false;
        stateLabel->setType(InfoLabelType::Error);
        stateLabel->setText(problem);
        return true;
    };
    // The page never waits for wsl.exe; a page closed meanwhile drops the answer.
    const QFuture<void> shown
        = asyncRun(QThread::InheritPriority, distributionState, wslDevice->distribution())
              .then(this, [stateLabel, showUserProblem](const DistributionState &state) {
                  // The environment may have been read while the query ran, so the problem is
                  // checked again before the answer is shown.
                  if (showUserProblem())
                      return;
                  stateLabel->setType(state.type);
                  stateLabel->setText(state.text);
              });
    futureSynchronizer()->addFuture(shown);
    connect(DeviceManager::instance(), &DeviceManager::deviceStateChanged, this,
            [showUserProblem, id = wslDevice->id()](Id changed) {
                // The manager reports state changes of all devices, hence the comparison with this
                // device's id.
                if (changed == id)
                    showUserProblem();
            });

    auto commandLineLabel = new QLabel(wslDevice->displayCommandLine().toUserOutput());
    commandLineLabel->setWordWrap(true);
    commandLineLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    using namespace Layouting;
    // clang-format off
    Column {
        Form {
            wslDevice->distribution, br,
            Tr::tr("State:"), stateLabel, br,
            wslDevice->userName, br,
            wslDevice->mountRootSetting, br,
            wslDevice->appendWindowsPath, br,
            wslDevice->freePortsAspect, br,
            Tr::tr("Command line:"), commandLineLabel, br,
            wslDevice->deviceToolsGui()
        },
        br
    }.attachTo(this);
    // clang-format on

    connect(wslDevice.get(), &BaseAspect::volatileValueChanged, this,
            [commandLineLabel, wslDevice] {
                // Typing a user name adds "--user" to the shown command at once, and clearing the
                // field removes it.
                commandLineLabel->setText(wslDevice->displayCommandLine().toUserOutput());
            });

    // Comes last because it goes through the page's widgets, which have to exist by then.
    installMarkSettingsDirtyTriggerRecursively(this);
}

WslDeviceWidget::~WslDeviceWidget() = default;

} // namespace Wsl::Internal
