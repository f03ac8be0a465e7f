#include "guicommand.h"

#include "builtincommands.h"

#include <host/devices/devicemanager.h>
#include <host/devices/devicesettingswindow.h>
#include <host/devices/idevicewidget.h>
#include <host/plugins/hostcommands.h>
#include <host/tr.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>

namespace Tarnix::App {

using namespace std::chrono_literals;

// Longer than a listing of the distributions may take (10 s), much shorter than a run in a
// distribution that does not answer (120 s).
static constexpr auto pageAnswerLimit = 15s;

static bool saveGrab(QWidget *widget, const QString &fileName)
{
    if (!widget->grab().save(fileName)) {
        printErr(Tr::tr("Could not write the screenshot \"%1\".").arg(fileName));
        return false;
    }
    return true;
}

static int guiCommand(const QStringList &args)
{
    QString device;
    QString windowShot;
    QString pageShot;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if ((arg == "--device" || arg == "--screenshot" || arg == "--page-screenshot")
            && i + 1 < args.size()) {
            const QString value = args.at(++i);
            (arg == "--device" ? device : arg == "--screenshot" ? windowShot : pageShot) = value;
            continue;
        }
        printErr(Tr::tr("Usage: tarnix gui [--device DEVICE-ID] [--screenshot FILE] "
                        "[--page-screenshot FILE]"));
        return 2;
    }
    const bool screenshots = !windowShot.isEmpty() || !pageShot.isEmpty();
    // Nobody could answer a window that no one sees.
    if (!screenshots && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        printErr(Tr::tr("The device settings need a display; none is available."));
        return 1;
    }
    waitForBackgroundWork(); // devices detected at this start

    DeviceSettingsWindow window;
    if (!device.isEmpty()) {
        if (!DeviceManager::instance()->find(Id::fromString(device))) {
            printErr(Tr::tr("There is no device with the id \"%1\".").arg(device));
            return 1;
        }
        window.selectDevice(Id::fromString(device));
    }
    window.show();
    if (!screenshots)
        return window.exec() == QDialog::Accepted || window.result() == QDialog::Rejected ? 0 : 1;

    // What the page asks in the background has answered when the picture is taken, unless the
    // device does not answer: the page then shows that it is still asking, and the shutdown
    // ends the device's runs.
    waitForBackgroundWork(pageAnswerLimit);
    QApplication::processEvents();
    bool ok = true;
    if (!windowShot.isEmpty())
        ok = saveGrab(&window, windowShot) && ok;
    if (!pageShot.isEmpty()) {
        if (IDeviceWidget *page = window.currentPage())
            ok = saveGrab(page, pageShot) && ok;
        else {
            printErr(Tr::tr("No device page is shown."));
            ok = false;
        }
    }
    window.hide();
    return ok ? 0 : 1;
}

void registerGuiCommand()
{
    registerHostCommand(
        QStringLiteral("gui"),
        Tr::tr("[--device DEVICE-ID] [--screenshot FILE] [--page-screenshot FILE] -- Opens the "
               "device settings; with a screenshot option, writes pictures of them and quits."),
        guiCommand);
}

} // namespace Tarnix::App
