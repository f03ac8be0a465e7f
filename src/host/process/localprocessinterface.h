// The back end for programs of this machine, on QProcess.
#pragma once

#include "processinterface.h"

#include <QList>

#include <chrono>

namespace Tarnix {

class TARNIX_HOST_EXPORT LocalProcessInterface : public ProcessInterface
{
    Q_OBJECT

public:
    explicit LocalProcessInterface(QObject *parent = nullptr);
    ~LocalProcessInterface() override;

    void start() override;
    qint64 write(const QByteArray &data) override;
    void sendControlSignal(ControlSignal controlSignal) override;
    std::shared_ptr<ProcessPipes> directChannels() const override { return m_pipes; }

    bool waitForStarted(QDeadlineTimer deadline) override;
    bool waitForReadyRead(QDeadlineTimer deadline) override;
    bool waitForFinished(QDeadlineTimer deadline) override;

    // Every child that this back end started and that has not ended is in a registry of the
    // process, so that none outlives the host. A run whose setup sets this extra-data key to
    // true is one whose result nobody needs once the host shuts down (a read for a cache).
    static constexpr char endAtShutdownKey[] = "Process.EndAtShutdown";

    // The host shuts down: terminates the children marked so, waits up to the grace period
    // for them to end and kills the ones still there; a marked child that starts later is
    // killed at once. Their back ends report them as ended, as for any kill.
    static void endRunsForShutdown(std::chrono::milliseconds grace);
    // The same for every child, for a host that is going to exit now.
    static void endChildrenForExit(std::chrono::milliseconds grace);
    // True once either of the two began: a run that fails from now on may have been ended by
    // it, and is no failure to report.
    static bool isShuttingDown();
    static QList<qint64> runningChildren();

private:
    void startInTerminal();
    void handleStarted();
    void handleReadyRead();
    void handleFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void handleError(QProcess::ProcessError error);
    void reportDone(const ProcessResultData &result);

    QProcess *m_process = nullptr;
    std::shared_ptr<ProcessPipes> m_pipes;
    bool m_doneReported = false;
};

} // namespace Tarnix
