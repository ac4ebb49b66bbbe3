#include "support/DebugConsole.h"

#include "system/ChildProcess.h"

namespace TestSupport {

bool typeOnDebugConsole(int port, const std::vector<std::string>& commands, std::string& output)
{
    const char* script = "import socket, sys, time\n"
                         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 10)\n"
                         "for line in sys.argv[2:]:\n"
                         "    s.sendall((line + '\\n').encode())\n"
                         "    time.sleep(0.3)\n"
                         "s.sendall(b'exit\\n')\n"
                         "s.close()\n";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, std::to_string(port)};
    argv.insert(argv.end(), commands.begin(), commands.end());
    return Host::runProgram(argv, output, 30000) == 0;
}

} // namespace TestSupport
