/*
 * Lists, changes and removes devices from the command line. The two changing commands follow the
 * same order: wait for background work, take the settings lock, reload the devices, find the one
 * meant, change it and save, with the lock held until the handler returns. An edit first goes into
 * a setting's volatile value and is applied only after the whole device has passed validation.
 * Handlers return 0 for success, 1 for a failure and 2 for wrong usage.
 */
#include "devicecommands.h"

#include "builtincommands.h"
#include "guicommand.h"
#include "signalcommands.h"

#include <host/aspects/aspects.h>
#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/aspects/portlist.h>
#include <host/settings/settingslock.h>
#include <host/tr.h>

namespace Tarnix::App {

// Booleans come out as "true" and "false", the very words editSetting accepts, so a printed value
// can be given back to device-set.
static QString settingText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Prints the count, then one line per device with id, type, display name and state separated by
// tabs. It does not wait for a running detection; callers that want its result call
// waitForBackgroundWork first.
void printDevices()
{
    const QList<IDevice::Ptr> devices = DeviceManager::instance()->devices();
    printOut(Tr::tr("Devices: %1").arg(devices.size()));
    for (const IDevice::Ptr &device : devices) {
        printOut(QStringLiteral("  %1\t%2\t%3\t%4")
                     .arg(device->id().toString(), device->type().toString(), device->displayName(),
                          device->deviceStateToString()));
    }
}

static int devicesCommand(const QStringList &args)
{
    if (!args.isEmpty()) {
        printErr(Tr::tr("Usage: tarnix devices"));
        return 2;
    }
    waitForBackgroundWork(); // devices detected at this start
    printDevices();
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices()) {
        printOut({});
        printOut(Tr::tr("%1 (%2)").arg(device->displayName(), device->id().toString()));
        for (const BaseAspect *aspect : device->aspects()) {
            // An aspect without a key has no name to print or to give to device-set.
            if (aspect->settingsKey().isEmpty())
                continue;
            // A new map for each aspect, so the value read below can only come from this aspect's
            // toMap.
            Store map;
            aspect->toMap(map);
            printOut(QStringLiteral("  %1 = %2")
                         .arg(QString::fromUtf8(aspect->settingsKey()),
                              settingText(map.value(aspect->settingsKey()))));
        }
    }
    return 0;
}

// Edits one setting as the settings page would, then applies the device's settings.
static Result<> editSetting(BaseAspect *aspect, const QString &text)
{
    // qobject_cast gives null for an aspect of another class, so the kinds are tried in turn and
    // the error at the end catches the rest. Only the volatile value is set here; the caller then
    // applies or cancels it.
    if (auto string = qobject_cast<StringAspect *>(aspect)) {
        string->setVolatileValue(text);
        return ResultOk;
    }
    if (auto boolean = qobject_cast<BoolAspect *>(aspect)) {
        // Only the exact words count: "True", "1" or "yes" is an error and leaves the setting as
        // it was.
        if (text != QLatin1String("true") && text != QLatin1String("false"))
            return ResultError(Tr::tr("\"%1\" is neither \"true\" nor \"false\".").arg(text));
        boolean->setVolatileValue(text == QLatin1String("true"));
        return ResultOk;
    }
    if (auto ports = qobject_cast<PortListAspect *>(aspect)) {
        // The lambda runs only when the text was parsed; otherwise the parse error itself is
        // returned and the ports stay unchanged.
        return PortList::parse(text).transform(
            [ports](const PortList &list) { ports->setVolatileValue(list); });
    }
    return ResultError(Tr::tr("This setting cannot be changed from the command line."));
}

static int deviceSetCommand(const QStringList &args)
{
    if (args.size() != 3) {
        printErr(Tr::tr("Usage: tarnix device-set DEVICE-ID KEY VALUE"));
        return 2;
    }
    // Ends the detection started with the plug-ins before the list is reloaded, so the two do not
    // work on the devices at the same time.
    waitForBackgroundWork();
    // Read, changed and written while no other process writes the file.
    const SettingsLock lock;
    // The lock lives until the function returns, so each early return below releases it as well.
    if (!lock.result()) {
        printErr(lock.result().error());
        return 1;
    }
    // Has to happen under the lock: it takes in what other processes saved since this one started,
    // which the save below could otherwise overwrite with older values. The device is looked up
    // only afterwards, so that it belongs to the reloaded list.
    DeviceManager::instance()->reload();
    const IDevice::Ptr device = DeviceManager::instance()->find(Id::fromString(args.at(0)));
    if (!device) {
        printErr(Tr::tr("There is no device with the id \"%1\".").arg(args.at(0)));
        return 1;
    }
    BaseAspect *aspect = device->aspect(args.at(1).toUtf8());
    if (!aspect) {
        printErr(Tr::tr("The device \"%1\" has no setting \"%2\".")
                     .arg(device->displayName(), args.at(1)));
        return 1;
    }
    // Nothing has to be undone here, since editSetting sets a value only when it succeeds.
    if (const Result<> edited = editSetting(aspect, args.at(2)); !edited) {
        printErr(edited.error());
        return 1;
    }
    // Validation covers the device with the edit still pending, so it can also refuse a value that
    // is well formed but does not suit the device. cancel then drops the edit before anything is
    // applied or saved.
    if (const Result<> valid = device->validate(); !valid) {
        device->cancel();
        printErr(valid.error());
        return 1;
    }
    device->apply();
    // The change stays pending: the host says why it could not be saved when it exits.
    if (!DeviceManager::instance()->save())
        return 1;
    printOut(Tr::tr("%1: %2 set, settings applied; state: %3")
                 .arg(device->displayName(), args.at(1), device->deviceStateToString()));
    return 0;
}

static int deviceRemoveCommand(const QStringList &args)
{
    if (args.size() != 1) {
        printErr(Tr::tr("Usage: tarnix device-remove DEVICE-ID"));
        return 2;
    }
    waitForBackgroundWork();
    const SettingsLock lock;
    if (!lock.result()) {
        printErr(lock.result().error());
        return 1;
    }
    // As in deviceSetCommand, reloaded under the lock, so the save writes the current list minus
    // this one device.
    DeviceManager::instance()->reload();
    const Id id = Id::fromString(args.at(0));
    // Looked up first so that a mistyped id ends with a message and exit code 1 instead of passing
    // for a removal.
    if (!DeviceManager::instance()->find(id)) {
        printErr(Tr::tr("There is no device with the id \"%1\".").arg(args.at(0)));
        return 1;
    }
    DeviceManager::instance()->removeDevice(id);
    // The change stays pending: the host says why it could not be saved when it exits.
    if (!DeviceManager::instance()->save())
        return 1;
    return 0;
}

// Also registers the GUI and signal commands, so registerBuiltInCommands reaches them through this
// one call.
void registerDeviceCommands()
{
    registerGuiCommand();
    registerSignalCommands();
    registerHostCommand(QStringLiteral("devices"),
                        Tr::tr("-- Lists the devices with their state and settings."),
                        devicesCommand);
    registerHostCommand(QStringLiteral("device-set"),
                        Tr::tr("DEVICE-ID KEY VALUE -- Changes a device setting and applies the "
                               "device's settings."),
                        deviceSetCommand);
    registerHostCommand(QStringLiteral("device-remove"), Tr::tr("DEVICE-ID -- Removes a device."),
                        deviceRemoveCommand);
}

} // namespace Tarnix::App
