// The back end for programs of this machine, on QProcess.
#pragma once

#include "processinterface.h"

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

    bool waitForStarted(QDeadlineTimer deadline) override;
    bool waitForReadyRead(QDeadlineTimer deadline) override;
    bool waitForFinished(QDeadlineTimer deadline) override;

private:
    void handleStarted();
    void handleReadyRead();
    void handleFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void handleError(QProcess::ProcessError error);
    void reportDone(const ProcessResultData &result);

    QProcess *m_process = nullptr;
    bool m_doneReported = false;
};

} // namespace Tarnix
