// What a process back end gets to start a program and what it reports back. Process picks the
// back end: the local one for programs of this machine, the device's one for device programs.
#pragma once

#include "commandline.h"
#include "environment.h"
#include <host/paths/filepath.h>
#include <host/tarnixhost_global.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QVariantHash>

#include <memory>

namespace Tarnix {

class ProcessPipes;

enum class ControlSignal { Terminate, Kill, Interrupt, KickOff, CloseWriteChannel };

// Reader: standard input gets the write data, then is closed, so that a program that reads it
// never waits for more. Writer: standard input stays open for Process::write().
enum class ProcessMode { Reader, Writer };

// Whether the program runs in a terminal, whose standard input, output and error are never read
// by the host. On: the host program's own terminal. Detached: a new window of the host's
// terminal program (Terminal::terminalCommand()), which outlives the Process; the run ends as
// soon as that program has started. One byte, held just before the command line in
// ProcessSetupData; non-zero also means that no launcher may print a pid marker into the
// program's output.
enum class TerminalMode : quint8 { Off = 0, On = 1, Detached = 3 };

struct TARNIX_HOST_EXPORT ProcessResultData
{
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QProcess::ProcessError error = QProcess::UnknownError;
    QString errorString;
};

class TARNIX_HOST_EXPORT ProcessSetupData
{
public:
    ProcessMode m_processMode = ProcessMode::Reader;
    TerminalMode m_terminalMode = TerminalMode::Off;
    CommandLine m_commandLine;
    // Unset: the program inherits the environment of this process (local) or the device's.
    Environment m_environment;
    bool m_environmentIsSet = false;
    FilePath m_workingDirectory;
    QByteArray m_writeData;
    QVariantHash m_extraData;

    // The working directory as it was set, not mapped onto the executable's device.
    FilePath rawWorkingDirectory() const { return m_workingDirectory; }
    // The working directory as a path of the executable's device (empty when unset).
    FilePath workingDirectory() const;
};

class TARNIX_HOST_EXPORT ProcessInterface : public QObject
{
    Q_OBJECT

public:
    explicit ProcessInterface(QObject *parent = nullptr);
    ~ProcessInterface() override;

    // Process sets this before start().
    void setSetupData(const ProcessSetupData &setup) { m_setup = setup; }
    const ProcessSetupData &setupData() const { return m_setup; }

    // Emits started() or done() later (or at once, from within start()).
    virtual void start() = 0;
    virtual qint64 write(const QByteArray &data) = 0;
    virtual void sendControlSignal(ControlSignal controlSignal) = 0;

    // Block until started() (or done()), readyRead() (or done()), done() came or the deadline
    // passed; true when one came. The base versions run a local event loop; back ends that can
    // wait without one override them.
    virtual bool waitForStarted(QDeadlineTimer deadline);
    virtual bool waitForReadyRead(QDeadlineTimer deadline);
    virtual bool waitForFinished(QDeadlineTimer deadline);

    // A set-up whose extra data sets this key to true asks for the program's standard input and
    // output as pipes that any thread may use (directChannels()), for a client that talks to
    // the program in requests and answers; readyRead() then carries standard error only, and
    // write() blocks while the pipe is full. Back ends that cannot offer them ignore the key.
    static constexpr char directChannelsKey[] = "Process.DirectChannels";
    // The pipes asked for with directChannelsKey, from start() on; null when the back end
    // serves standard input and output itself.
    virtual std::shared_ptr<ProcessPipes> directChannels() const;

    // POSIX numbers: Terminate 15, Kill 9, Interrupt 2, KickOff 18 (continue); 0 for
    // CloseWriteChannel, which is no signal.
    static int controlSignalToInt(ControlSignal controlSignal);

signals:
    void started(qint64 processId);
    void readyRead(const QByteArray &outputData, const QByteArray &errorData);
    void done(const Tarnix::ProcessResultData &resultData);

protected:
    ProcessSetupData m_setup;
};

} // namespace Tarnix

Q_DECLARE_METATYPE(Tarnix::ProcessResultData)
