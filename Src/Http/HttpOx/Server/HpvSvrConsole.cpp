/*
 * Carries out the "httpox" console command: the first letter of the command picks a dump of
 * settings or sessions, a change of the stream prints or a change of the stream debug events. The
 * parser supplies the letter and the arguments, and the replies go through one
 * CHttpOxConsoleOutput made for the call. Debug settings are not kept here: they are read from
 * CHttpOxConfig, altered in a local record and written back whole.
 */
#include "Corsa/DebugPoint.h"
#include "Flumen/Debug/IDebugCmdParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvConsoleOutput.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/HpvSvrManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// Each element is one printed line with its own line feed. The bracketed pair is two adjacent
// literals joined into a single element, so a comma between them would split that line.
const char* const helpLines[] = {
    "---------------------------------------------------------------\n",
    "httpox command usage:\n",
    "httpox -h            : help \n",
    "httpox -c            : Dump config  \n",
    "httpox -n            : Dump sessions \n",
    "httpox -s [stream]   : Open [stream] print, stream support [live][vod][talksink]\n",
    "-----------------------------------------------------------------\n",
    "httpox -d [arg]  : httpox -d 0                             : dump stream debug config \n",
    "                   httpox -d 1                             : open stream start success debug \n",
    "                   httpox -d 2                             : open stream fail and disconnect debug \n",
    "                   httpox -d 3 [report time(s)]            : open stream lostframe debug \n",
    ("                   httpox -d 4 [report time(s)][video delay threshold(ms)][audio delay threshold(ms)]: open "
     "stream delay debug \n"),
    "                   httpox -d 5 [timeoutt threshold(ms)]    : open stream resume and seek timeout debug \n",
    "                   httpox -d 6                             : close all stream event debug \n",
};

void printHelp(CHttpOxConsoleOutput& out)
{
    for (const char* line : helpLines) {
        // Printed through "%s" so that a percent sign added to the help text is not taken for a
        // format.
        out.print("%s", line);
    }
}

// A number argument, or -1 when absent.
long numberArg(IDebugCmdParser* parser, int index, bool& present)
{
    const char* text = parser->getArg(index);
    // Tells a missing argument from a typed -1, which give the same number. Text that does not
    // start with a number yields 0, and "12x" yields 12.
    present = text != nullptr;
    return text != nullptr ? std::strtol(text, nullptr, 10) : -1;
}

// Zero and negative numbers both select the fallback, so "httpox -d 3 0" sets a report period of
// 60 rather than 0.
uint32_t orDefault(long value, uint32_t fallback) { return value > 0 ? static_cast<uint32_t>(value) : fallback; }

void streamDebug(IDebugCmdParser* parser, CHttpOxConsoleOutput& out)
{
    // A bare "httpox -d" prints nothing and changes nothing; the dump needs a number such as 0.
    if (parser->getArg(0) == nullptr) {
        return;
    }
    CHttpOxConfig& config = CHttpOxConfig::instance();
    HttpOxStreamDebugConfig record;
    // The stored record is the starting point, so the fields a command does not mention go back
    // unchanged.
    config.getConfig(HttpOxSvrConfigStreamDebug, &record);
    bool p1 = false;
    bool p2 = false;
    bool p3 = false;
    bool p0 = false;
    const long n = numberArg(parser, 0, p0);
    const long a1 = numberArg(parser, 1, p1);
    const long a2 = numberArg(parser, 2, p2);
    const long a3 = numberArg(parser, 3, p3);
    bool changed = true;
    if (n == HttpOxConsole::debugStartSuccess) {
        out.print("open stream start success debug \n");
        // Events are added to the mask, not swapped: "-d 1" followed by "-d 2" leaves start
        // success, start failure and disconnect all on.
        record.eventmask |= HttpOxEventMask::startSuccess;
    } else if (n == HttpOxConsole::debugFailDisconnect) {
        out.print("open stream fail and disconnect debug \n");
        record.eventmask |= HttpOxEventMask::disconnect | HttpOxEventMask::startFail;
    } else if (n == HttpOxConsole::debugLostFrame && p1) {
        // Without its period the command does not get here: "httpox -d 3" alone falls through to
        // the dump, and the mask stays as it was.
        record.lostFrameReportTime = orDefault(a1, 60);
        out.print("open stream lostframe debug, reporttime:%u \n", record.lostFrameReportTime);
        record.eventmask |= HttpOxEventMask::lostFrame;
    } else if (n == HttpOxConsole::debugDelay && p1 && p2 && p3) {
        // All three numbers must be present, though each may be 0 to get its default: "-d 4 0 0
        // 300" gives 60, 1000 and 300.
        record.delayReportTime = orDefault(a1, 60);
        record.videoDelayThreshold = orDefault(a2, 1000);
        record.audioDelayThreshold = orDefault(a3, 200);
        out.print("open stream delay debug, reporttime:%u, delaythreshold:%u, adelaythreshold:%u \n",
                  record.delayReportTime, record.videoDelayThreshold, record.audioDelayThreshold);
        record.eventmask |= HttpOxEventMask::frameDelay;
    } else if (n == HttpOxConsole::debugSeekTimeout && p1) {
        record.streamTimeoutThreshold = orDefault(a1, 5000);
        out.print("open stream resume or seek timeout debug, threshold:%u \n", record.streamTimeoutThreshold);
        record.eventmask |= HttpOxEventMask::seekTimeout;
    } else if (n == HttpOxConsole::debugAllOff) {
        // Clears the events but keeps the periods and thresholds, which a later dump still shows.
        record.eventmask = 0;
        out.print("close all stream event debug \n");
    } else {
        // Number 0, unknown numbers and commands short of arguments end here; the flag keeps the
        // dump from writing the record back.
        changed = false;
        out.print("dump stream debug config \n");
        out.print("eventmask:             : %#x \n", record.eventmask);
        out.print("lostframe report time  : %u  \n", record.lostFrameReportTime);
        out.print("delay     report time  : %u  \n", record.delayReportTime);
        out.print("videodelaythreshold    : %u  \n", record.videoDelayThreshold);
        out.print("audiodelaythreshold    : %u  \n", record.audioDelayThreshold);
        out.print("streamtimeoutthreshold : %u  \n", record.streamTimeoutThreshold);
    }
    if (changed) {
        config.setConfig(HttpOxSvrConfigStreamDebug, &record, sizeof(record));
    }
}

void streamPrint(IDebugCmdParser* parser, CHttpOxConsoleOutput& out)
{
    const char* name = parser->getArg(0);
    if (name == nullptr) {
        out.print("close stream print. \n");
        // Here and below the current func is passed back in, so that only the file part of the
        // debug point changes.
        Corsa::setStreamDebugPoint("", Corsa::getStreamDebugPoint().func);
        return;
    }
    out.print("stream = %s \n", name);
    const char* file = nullptr;
    // The match is exact and case-sensitive. Any other name is echoed above but leaves the debug
    // point alone.
    if (std::strcmp(name, "live") == 0) file = "HttpLiveStreamSource.cpp";
    else if (std::strcmp(name, "vod") == 0) file = "HttpVodStreamSource.cpp";
    else if (std::strcmp(name, "talksink") == 0) file = "HttpStreamSinkBase.cpp";
    if (file != nullptr) {
        Corsa::setStreamDebugPoint(file, Corsa::getStreamDebugPoint().func);
    }
}

} // namespace

void CHttpOxSvr::DebugHttpPrivate(IDebugCmdParser* parser, int argc, bool toStdout)
{
    CHttpOxConsoleOutput out(toStdout);
    if (parser == nullptr) {
        out.print("cmdparser invalid \n");
        return;
    }
    const char* command = parser->getCmd();
    // The order matters: command is tested for null before its first character is read.
    if (argc < 1 || command == nullptr || command[0] == '\0') {
        printHelp(out);
        return;
    }
    // Only the first letter counts, so any command starting with 'c' dumps the settings. 'h' has
    // no case of its own and gets the help through default.
    switch (command[0]) {
    case 'c': CHttpOxConfig::instance().dump(toStdout); break;
    case 'n':
        // The server part or its manager may not exist; the command then prints nothing.
        if (m_impl != nullptr && m_impl->manager() != nullptr) {
            out.print("servertype: %d (0-tcp, 1-tls) \n", static_cast<int>(m_impl->serverType()));
            m_impl->manager()->dump(toStdout);
        }
        break;
    case 's': streamPrint(parser, out); break;
    case 'd': streamDebug(parser, out); break;
    default: printHelp(out); break;
    }
}

} // namespace Ostrel::Flumen
