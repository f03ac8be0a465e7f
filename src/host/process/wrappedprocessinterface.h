// The back end of a device whose programs start through a launcher of this machine (wsl.exe):
// the device's wrapper turns the set-up into the launcher's command line, the local back end
// runs it, and the device's handler delivers control signals to the program on the device.
//
// When the set-up allows a pid marker (wantsPidMarker), the launcher must print the marker
// line (pidMarkerTemplate) first on standard output; its pid is then the program's process id,
// and only what follows the line is passed on. A launcher that ends without printing it has
// not started the program: the run ends as a failed start, with what it printed as the error.
#pragma once

#include "environment.h"
#include "processinterface.h"
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <functional>
#include <optional>

namespace Tarnix {

class LocalProcessInterface;

class TARNIX_HOST_EXPORT WrappedProcessInterface : public ProcessInterface
{
    Q_OBJECT

public:
    // setup, the pid-marker template (one "%1"), and a text reserved for launcher options
    // (this host passes an empty one).
    using CommandLineWrapper = std::function<Result<CommandLine>(
        const ProcessSetupData &setup, const QString &pidMarkerTemplate, const QString &reserved)>;
    // Called on the thread that sends the signal, with the program's pid on the device; it may
    // block. Never called with a pid that is not positive.
    using ControlSignalHandler = std::function<void(ControlSignal signal, qint64 processId)>;

    // launcherIsProgram: the launcher becomes the program itself (as "exec" does), so without a
    // marker its local pid is the program's. False for launchers whose programs live in another
    // process-id space: without a marker their pid is unknown (0), and signals go to the
    // launcher only.
    WrappedProcessInterface(const CommandLineWrapper &wrapper, const ControlSignalHandler &handler,
                            bool launcherIsProgram);
    ~WrappedProcessInterface() override;

    // The launcher's own environment; unset, it inherits this process's.
    void setLauncherEnvironment(const Environment &environment);

    // No marker for a program in a terminal (its output is not read) nor for one whose set-up
    // says that it reports its pid itself ("Process.TargetReportsPid").
    static bool wantsPidMarker(const ProcessSetupData &setup);

    // Ends the run with result unless it has ended already (a device that goes away): the
    // launcher is killed and reports nothing more.
    void finish(const ProcessResultData &result);

    // The local launcher's pid while it runs, else 0.
    qint64 launcherProcessId() const;

    void start() override;
    qint64 write(const QByteArray &data) override;
    // CloseWriteChannel closes the launcher's standard input. The others go to the handler
    // when the program's pid is known (Kill then also ends the launcher), else to the
    // launcher. A signal sent while a handler runs on the same thread (the handler's own
    // helper programs timing out) goes to the launcher only, so handlers never recurse.
    void sendControlSignal(ControlSignal controlSignal) override;
    // The launcher's pipes, which carry the program's input and output (never with a marker).
    std::shared_ptr<ProcessPipes> directChannels() const override;

    bool waitForStarted(QDeadlineTimer deadline) override;
    bool waitForReadyRead(QDeadlineTimer deadline) override;
    bool waitForFinished(QDeadlineTimer deadline) override;

private:
    void handleLocalStarted(qint64 processId);
    void handleLocalReadyRead(const QByteArray &out, const QByteArray &err);
    void handleLocalDone(const ProcessResultData &result);
    void handleDone();
    void startProgram(qint64 processId);
    void reportPendingFailure();

    CommandLineWrapper m_wrapper;
    ControlSignalHandler m_handler;
    bool m_launcherIsProgram = false;
    std::optional<Environment> m_launcherEnvironment;

    LocalProcessInterface *m_local = nullptr;
    std::optional<QString> m_pendingFailure;
    qint64 m_localPid = 0;
    qint64 m_programPid = 0;
    bool m_expectMarker = false;
    bool m_started = false;
    bool m_done = false;
    bool m_notAMarker = false;
    int m_readyReadCount = 0;
    // What came before the marker line was complete.
    QByteArray m_headOut;
    QByteArray m_headErr;
};

} // namespace Tarnix
