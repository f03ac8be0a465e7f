// Runs work on a device after its last reference went and before the deletion that the last
// release queued behind it: the device is still whole, but nothing holds it any more.
#pragma once

#include <host/devices/idevice.h>

#include <QPointer>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <thread>

// What went wrong, empty when nothing did: work answers whether the device handed out
// something (a back end, a page...) that it cannot give while going.
inline QString callOnGoingDevice(std::shared_ptr<Tarnix::IDevice> device,
                                 const std::function<bool(Tarnix::IDevice *)> &work)
{
    struct Outcome
    {
        bool ran = false;
        bool threw = false;
        bool gaveSomething = false;
    };
    auto outcome = std::make_shared<Outcome>();
    Tarnix::IDevice *raw = device.get();
    const QPointer<QObject> alive(raw);
    QMetaObject::invokeMethod(
        raw,
        [outcome, work, raw] {
            outcome->ran = true;
            try {
                outcome->gaveSomething = work(raw);
            } catch (const std::bad_weak_ptr &) {
                outcome->threw = true;
            }
        },
        Qt::QueuedConnection);
    // Released on another thread, the device is deleted on its own, behind the call.
    std::thread([held = std::move(device)]() mutable { held.reset(); }).join();
    if (alive.isNull())
        return "the device was deleted at once, not behind the call";
    if (!QTest::qWaitFor([&] { return outcome->ran && alive.isNull(); }, 10000))
        return outcome->ran ? "the device was not deleted after the call" : "the call did not run";
    if (outcome->threw)
        return "the device asked for a shared pointer to itself after its last one went";
    if (outcome->gaveSomething)
        return "the device gave something that would hold it while it goes";
    return {};
}
