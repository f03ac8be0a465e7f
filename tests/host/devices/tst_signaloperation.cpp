/*
 * Checks what IDevice::signalOperation() hands back to its caller. A plain device has to fail with
 * a message carrying its display name, while a subclass supplies a recipe whose stored error has
 * to arrive word for word.
 */
#include <host/devices/idevice.h>

#include <QTest>

using namespace Tarnix;

namespace {

// Its recipe writes the kind it was asked for into the result, or leaves it alone.
class RecordingDevice final : public IDevice
{
public:
    ExecutableItem signalOperationRecipeImpl(const SignalOperationData &data,
                                             const Storage<Result<>> &result) const override
    {
        // The group holds no task, only this handler, whose return value decides success. It
        // copies data because it runs after this function has returned.
        return Group{onGroupDone([data, result] {
            if (data.kind == SignalOperationData::KillByPath)
                *result = ResultError("looked for " + data.filePath.path());
            return data.kind != SignalOperationData::KillByPath;
        })};
    }
};

} // namespace

class tst_SignalOperation : public QObject
{
    Q_OBJECT

private slots:
    void baseDeviceCannotSignal();
    void recipeResultReachesCaller();
};

void tst_SignalOperation::baseDeviceCannotSignal()
{
    IDevice device;
    device.setDisplayName("Box");
    SignalOperationData data;
    data.processId = 12345;
    const Result<> result = device.signalOperation(data);
    QVERIFY(!result);
    QCOMPARE(result.error(), QString("The device \"Box\" cannot signal processes."));
}

void tst_SignalOperation::recipeResultReachesCaller()
{
    RecordingDevice device;
    SignalOperationData byPath;
    byPath.kind = SignalOperationData::KillByPath;
    byPath.filePath = FilePath::fromString("/usr/bin/sleep");
    const Result<> failed = device.signalOperation(byPath);
    QVERIFY(!failed);
    QCOMPARE(failed.error(), QString("looked for /usr/bin/sleep"));

    SignalOperationData byId;
    // Any kind but KillByPath leaves the result untouched and makes the handler return true, so
    // the caller has to see success.
    byId.kind = SignalOperationData::InterruptById;
    QVERIFY(device.signalOperation(byId));
}

QTEST_GUILESS_MAIN(tst_SignalOperation)

#include "tst_signaloperation.moc"
