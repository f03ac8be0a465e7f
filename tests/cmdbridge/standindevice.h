// A device whose programs run as "wsl.exe -d <distribution> --exec ...", as the WSL device's
// do, so that a bridge's channel is a device program's standard input and output through the
// wsl.exe stand-in and the host's wrapped back end.
#pragma once

#include "bridgetestsupport.h"

#include <host/devices/idevice.h>
#include <host/process/wrappedprocessinterface.h>

#include <csignal>

namespace BridgeTestSupport {

using namespace Tarnix;

inline const QString Scheme = QStringLiteral("bridgetest");

class StandinDevice : public IDevice
{
public:
    StandinDevice(QString wslExe, QString distribution)
        : m_wslExe(std::move(wslExe)), m_distribution(std::move(distribution))
    {
        setupId(ManuallyAdded);
        setType(Id("BridgeTestDevice"));
        setOsType(OsTypeLinux);
    }

    FilePath rootPath() const override { return FilePath::fromParts(Scheme, m_distribution, u"/"); }

    Result<> handlesFile(const FilePath &filePath) const override
    {
        if (filePath.scheme() == Scheme && filePath.host().compare(m_distribution, Qt::CaseInsensitive) == 0)
            return ResultOk;
        return IDevice::handlesFile(filePath);
    }

    ProcessInterface *createProcessInterface() const override
    {
        const QString wslExe = m_wslExe;
        const QString distribution = m_distribution;
        const auto wrapper = [wslExe, distribution](const ProcessSetupData &setup, const QString &marker,
                                                    const QString &) -> Result<CommandLine> {
            QStringList arguments{"-d", distribution, "--exec"};
            if (WrappedProcessInterface::wantsPidMarker(setup)) {
                // Print the marker with the shell's pid, then become the program.
                arguments << "/bin/sh" << "-c" << "echo \"" + marker.arg("$$") + "\"; exec \"$0\" \"$@\"";
            }
            arguments << setup.m_commandLine.executable().path() << setup.m_commandLine.splitArguments();
            return CommandLine(FilePath::fromString(wslExe), arguments);
        };
        const auto handler = [](ControlSignal signal, qint64 pid) {
            // A marker's pid belongs to the distribution's pid space: only a launcher this test
            // started is ever signalled from here.
            if (const pid_t own = ownChild(pid))
                ::kill(own, ProcessInterface::controlSignalToInt(signal));
        };
        return new WrappedProcessInterface(wrapper, handler, true);
    }

private:
    QString m_wslExe;
    QString m_distribution;
};

} // namespace BridgeTestSupport
