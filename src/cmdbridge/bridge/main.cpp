// The command bridge: serves the host's file operations and signals inside a device, over its
// standard input and output only, as the user it was started as. It ends when its input ends.
#include "bridgesession.h"

#include <unistd.h>

int main()
{
    CmdBridge::BridgeSession session(STDIN_FILENO, STDOUT_FILENO);
    return session.run();
}
