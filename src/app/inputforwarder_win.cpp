#include "inputforwarder.h"

#include <host/process/process.h>

#include <QPointer>

#include <qt_windows.h>

#include <atomic>
#include <thread>

namespace Tarnix::App {

// Neither a console nor a pipe can be waited for by the event loop here: a thread of its own
// reads and hands each piece to the program on the forwarder's thread. The thread may stay in
// its read when the forwarder goes; what it reads then is dropped.
struct InputForwarder::Reader
{
    std::atomic_bool stopped {false};
};

InputForwarder::InputForwarder(Process *process)
    : m_process(process), m_reader(std::make_shared<Reader>())
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        m_process->closeWriteChannel();
        return;
    }
    const QPointer<InputForwarder> self(this);
    std::thread([input, self, reader = m_reader] {
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            const bool ok = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
            if (reader->stopped.load())
                return;
            if (!ok || got == 0)
                break;
            QMetaObject::invokeMethod(
                self.data(), [self, data = QByteArray(buffer, int(got))] {
                    if (self)
                        self->m_process->write(data);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            self.data(), [self] {
                if (self)
                    self->m_process->closeWriteChannel();
            },
            Qt::QueuedConnection);
    }).detach();
}

InputForwarder::~InputForwarder()
{
    m_reader->stopped = true;
}

} // namespace Tarnix::App
