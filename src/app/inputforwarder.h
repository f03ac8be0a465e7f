// Passes the host program's standard input to a program as it comes, then closes the
// program's input.
#pragma once

#include <QObject>

#include <memory>

namespace Tarnix {
class Process;
}

namespace Tarnix::App {

class InputForwarder : public QObject
{
public:
    explicit InputForwarder(Process *process);
    ~InputForwarder() override;

private:
    struct Reader;
    Process *m_process;
    std::shared_ptr<Reader> m_reader;
};

} // namespace Tarnix::App
