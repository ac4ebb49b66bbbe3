#pragma once
// The "hls" command of the host's console and of the remote debug console.

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

class HlsSvrImplBase;
class IDebugCmdParser;

// argc: the number of words after "hls"; none prints the usage. Output goes
// to standard output (host console) or to the log at level 0 (remote).
FLUMEN_INTERNAL void runHlsCommand(IDebugCmdParser* parser, int argc, bool toStdout, HlsSvrImplBase* plain,
                                   HlsSvrImplBase* tls);

} // namespace Ostrel::Flumen
