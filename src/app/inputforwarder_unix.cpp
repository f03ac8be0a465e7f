/*
 * Feeds standard input to the program from the event loop: a notifier on descriptor 0 triggers one
 * read per wake-up, and end of input or a read error closes the program's input.
 */
#include "inputforwarder.h"

#include <host/process/process.h>

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Tarnix::App {

struct InputForwarder::Reader
{
    QSocketNotifier *notifier = nullptr;
};

InputForwarder::InputForwarder(Process *process)
    : m_process(process), m_reader(std::make_shared<Reader>())
{
    // With descriptor 0 closed there is nothing to watch, so the program gets end of input at
    // once.
    if (::fcntl(0, F_GETFD) == -1) {
        m_process->closeWriteChannel();
        return;
    }
    m_reader->notifier = new QSocketNotifier(0, QSocketNotifier::Read, this);
    connect(m_reader->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[65536];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n > 0) {
            m_process->write(QByteArray(buffer, int(n)));
            return;
        }
        // Nothing was lost here: the notifier stays enabled and fires again when there is
        // something to read.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // A descriptor at end of input stays readable, so an enabled notifier would keep firing.
        m_reader->notifier->setEnabled(false);
        m_process->closeWriteChannel();
    });
}

InputForwarder::~InputForwarder() = default;

} // namespace Tarnix::App
