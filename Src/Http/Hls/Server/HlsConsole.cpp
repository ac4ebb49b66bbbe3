#include "Http/Hls/Server/HlsConsole.h"

#include "Corsa/DebugPoint.h"
#include "Flumen/Debug/IDebugCmdParser.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Http/Hls/Server/HlsSvrImpl.h"
#include "Http/Hls/StreamSource/HlsVodStreamSource.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* const usageLines[] = {
    "-----------------------------------------------------------------------------------------\n",
    "hls command usage:\n",
    "hls -c         : Dump hls config  \n",
    "hls -n         : Dump hls sessions \n",
    "hls -t         : Dump all tssegment info \n",
    "hls -o         : Dump all vod streamsource info \n",
    "hls -s [stream]: Open [stream] print, stream support [live][vod] \n",
};

// Frame printing of the HLS sources: the debug point's file part names the
// source whose frames are logged.
void streamPrint(IDebugCmdParser* parser, bool toStdout)
{
    const char* name = parser->getArg(0);
    if (!name) {
        HLS_DUMP_LINE(toStdout, "close stream print. \n");
        Corsa::setStreamDebugPoint("", Corsa::getStreamDebugPoint().func);
        return;
    }
    HLS_DUMP_LINE(toStdout, "stream = %s \n", name);
    const char* file = nullptr;
    if (std::strcmp(name, "live") == 0)
        file = "HlsLiveStreamSource.cpp";
    else if (std::strcmp(name, "vod") == 0)
        file = "HlsVodStreamSource.cpp";
    if (file) Corsa::setStreamDebugPoint(file, Corsa::getStreamDebugPoint().func);
}

} // namespace

void runHlsCommand(IDebugCmdParser* parser, int argc, bool toStdout, HlsSvrImplBase* plain, HlsSvrImplBase* tls)
{
    if (!parser) {
        HLS_DUMP_LINE(toStdout, "cmdparser invalid \n");
        return;
    }
    const char* command = parser->getCmd();
    if (argc < 1 || !command || command[0] == '\0') {
        for (const char* line : usageLines) HLS_DUMP_LINE(toStdout, "%s", line);
        if (toStdout) std::fflush(stdout);
        return;
    }
    switch (command[0]) {
    case 'c': CHlsConfig::instance()->dump(toStdout); break;
    case 'n':
        HLS_DUMP_LINE(toStdout, "hls session info \n");
        if (plain) plain->dump(toStdout);
        if (tls) {
            HLS_DUMP_LINE(toStdout, "hlsssl session info \n");
            tls->dump(toStdout);
        }
        break;
    case 't': CSegmentFactory::instance()->dump(toStdout); break;
    case 'o': CHlsVodStreamSource::dumpAll(toStdout); break;
    case 's': streamPrint(parser, toStdout); break;
    default: break;
    }
    if (toStdout) std::fflush(stdout);
}

} // namespace Ostrel::Flumen
