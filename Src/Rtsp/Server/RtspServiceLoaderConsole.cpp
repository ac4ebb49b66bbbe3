// The "rtsp" console command: logging and trace points, the settings and
// session dumps, frame statistics, stream dumps, the UDP sending strategy
// and the session-event thresholds. Installed on the host's console and on
// the library's debug console at first use.
//
// Commands that make the library write files (-w stream dumps, -f
// statistics files) only ever write below the dump folder the host set
// (RtspSvrConfigDumpFolder); a folder named in the command is not used.
#include "Rtsp/Server/RtspServiceLoader.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/FrameState.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Version.h"
#include "Debug/ConsoleCmdParser.h"
#include "Debug/NetCmdParser.h"
#include "Flumen/Debug/INetDebuger.h"
#include "FlumenLog.h"
#include "Manager/IConsole.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"
#include "StreamSource/StreamEncryptSettings.h"
#include "StreamSource/StreamSource.h"
#include "Version.h"

#include "Component/Component.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// Where the command's text goes: standard output for the host console,
// the console log level for the debug console.
class CConsoleOutput {
public:
    explicit CConsoleOutput(bool toStdout) : m_toStdout(toStdout) {}
    ~CConsoleOutput()
    {
        if (m_toStdout) {
            std::fflush(stdout);
        }
    }

    void print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        if (m_toStdout) {
            std::fputs(line, stdout);
            std::fputc('\n', stdout);
        } else {
            FLUMEN_LOG(logConsole, "%s\n", line);
        }
    }

private:
    bool m_toStdout;
};

const char* const usageLines[] = {
    "-----------------------------------------------------------------------------------------",
    "rtsp command usage:",
    "rtsp -i [session]         : Show session info, session support [server][client]",
    "rtsp -p [file] [function] : Open file or funtion print",
    "rtsp -v                   : Show corsa and flumen version",
    "rtsp -s [stream]          : Open [stream] print, stream support [live][rlive][vod][talksink][qmuti][client][onviffile]",
    "rtsp -l [level]           : Set log print level(Default level info, 1-open print, 2-debug, 4-info, 5-warn, 6-error, "
    "7-open stream print, 8-use fundus print, 9-close print)",
    "rtsp -c                   : Dump rtsp config",
    "rtsp -n [detail]          : Dump rtsp sessions, detail-1, dump detail url info",
    "rtsp -w [content] [direct]: Save stream file, content[cam/realmonitor?...] direct[/home]",
    "rtsp -b [choice]\t\t  : Begin or end save stream file, 1---begin, other---end",
    "rtsp -r [enable][content] : Debug content frame info, enable-0, stop debug, others-start debug",
    "rtsp -f [arg]             : eg: rtsp -f open:  opend fstat debug",
    "                                rtsp -f close: close fstat debug",
    "                                rtsp -f /home: directory[/home] will create a file to write fstat, directory[//] will "
    "close to write",
    "                                rtsp -f 20 20 40 40 50 60 0 40: set the threshold of fstat",
    "rtsp -u [config] \t\t  : Set RtspSvrConfigUdpSendStrategy(StrategyNone-0, StrategyUniform-1)",
    "rtsp -d [arg]  : rtsp -d 0                           : dump stream debug config",
    "                 rtsp -d 1                           : open stream start success debug",
    "                 rtsp -d 2                           : open stream fail and disconnect debug",
    "                 rtsp -d 3 [report time(s)]          : open stream lostframe debug",
    "                 rtsp -d 4 [report time(s)][video delay threshold(ms)][audio delay threshold(ms)]: open stream delay "
    "debug",
    "                 rtsp -d 5 [timeoutt threshold(ms)]  : open stream resume and seek timeout debug",
    "                 rtsp -d 6                           : close all stream event debug",
};

unsigned positiveOr(const char* text, unsigned fallback)
{
    if (text == nullptr) {
        return fallback;
    }
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<unsigned>(value) : fallback;
}

bool equals(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

const char* debugFileOfStream(const char* stream)
{
    static const struct {
        const char* name;
        const char* file;
    } table[] = {{"live", "LocalLiveStreamSource"},   {"vod", "LocalVodStreamSource"},
                 {"talksink", "LocalOnvifTalkStreamSink"}, {"rlive", "RemoteLiveStreamSource"},
                 {"qmuti", "QuickMulticast"},          {"client", "DataSink"},
                 {"onviffile", "OnvifFileStreamSource"}};
    for (const auto& entry : table) {
        if (equals(stream, entry.name)) {
            return entry.file;
        }
    }
    return nullptr;
}

const char* emptyText(const SettingProc& proc) { return proc.empty() ? "1" : "0"; }

int onConsole(int argc, char**);
int onRemoteConsole(int argc, char** argv);

} // namespace

namespace {

int onConsole(int argc, char**)
{
    auto console = Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local,
                                                                      Component::ServerInfo::none);
    if (console.empty()) {
        FLUMEN_LOG(logError, "rtsp::consolePtr is NULL!\n");
        return 0;
    }
    CConsoleCmdParser parser(console);
    return rtspServiceLoader().debugRtsp(&parser, argc, true);
}

int onRemoteConsole(int argc, char** argv)
{
    CNetCmdParser parser(argc, argv);
    return rtspServiceLoader().debugRtsp(&parser, argc, false);
}

} // namespace

void CRtspServiceLoader::registerConsoleCommand()
{
    auto console = Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local,
                                                                      Component::ServerInfo::none);
    if (!console.empty()) {
        console->registerCmd(Manager::IConsole::CmdProc(&onConsole), "rtsp", "rtsp operate!");
    }
    auto debuger =
        Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    if (!debuger.empty()) {
        debuger->registerCmd(INetDebuger::CmdProc(&onRemoteConsole), "rtsp", "rtsp operate!");
    }
}

int CRtspServiceLoader::debugRtsp(IDebugCmdParser* parser, int argc, bool toStdout)
{
    CConsoleOutput out(toStdout);
    if (parser == nullptr) {
        out.print("cmdparser invalid ");
        return 0;
    }
    const char* option = parser->getCmd();
    if (argc < 1 || option == nullptr || option[0] == '\0') {
        for (const char* line : usageLines) {
            out.print("%s", line);
        }
        return 0;
    }
    const char* arg0 = parser->getArg(0);
    const char* arg1 = parser->getArg(1);
    switch (option[0]) {
    case 'b':
        CStreamSource::SetWriteOption(equals(arg0, "1"));
        break;
    case 'c':
        dumpConfig(toStdout);
        break;
    case 'd': {
        const int n = arg0 != nullptr ? std::atoi(arg0) : 0;
        const char* v[3] = {arg1, parser->getArg(2), parser->getArg(3)};
        // -d 3 and -d 5 take one value, -d 4 three; short of them (or for an
        // unknown number) the command only shows the settings.
        int needed = 0;
        if (n == RtspConsole::eventDelay)
            needed = 3;
        else if (n == RtspConsole::eventLostFrames || n == RtspConsole::eventResumeTimeout)
            needed = 1;
        bool changed = n >= RtspConsole::eventStartOk && n <= RtspConsole::eventAllOff;
        for (int i = 0; i < needed; ++i)
            changed = changed && v[i] != nullptr;
        const char* said = nullptr;
        SessionEventConfig event;
        m_settings.updateRecord(
            [&](RtspSvrSessionConfig& c) {
                SessionEventConfig& e = c.sessionEvent;
                switch (changed ? n : RtspConsole::eventShow) {
                case RtspConsole::eventStartOk:
                    e.eventMask |= reportStartOk;
                    said = "open stream start success debug ";
                    break;
                case RtspConsole::eventStreamEnd:
                    e.eventMask |= reportStreamEnd;
                    said = "open stream fail and disconnect debug ";
                    break;
                case RtspConsole::eventLostFrames:
                    e.eventMask |= reportLostFrames;
                    e.lostFrameReportSeconds = positiveOr(v[0], 60);
                    break;
                case RtspConsole::eventDelay:
                    e.eventMask |= reportDelay;
                    e.delayReportSeconds = positiveOr(v[0], 60);
                    e.videoDelayThresholdMs = positiveOr(v[1], 1000);
                    e.audioDelayThresholdMs = positiveOr(v[2], 200);
                    break;
                case RtspConsole::eventResumeTimeout:
                    e.eventMask |= reportResumeTimeout;
                    e.resumeTimeoutThresholdMs = positiveOr(v[0], 5000);
                    break;
                case RtspConsole::eventAllOff:
                    e.eventMask = 0;
                    said = "close all stream event debug ";
                    break;
                default: break;
                }
                event = e;
            },
            false);
        if (!changed) {
            out.print("dump stream debug config ");
            out.print("eventmask:             : %#x ", event.eventMask);
            out.print("lostframe report time  : %u  ", event.lostFrameReportSeconds);
            out.print("delay     report time  : %u  ", event.delayReportSeconds);
            out.print("videodelaythreshold    : %u  ", event.videoDelayThresholdMs);
            out.print("audiodelaythreshold    : %u  ", event.audioDelayThresholdMs);
            out.print("streamtimeoutthreshold : %u  ", event.resumeTimeoutThresholdMs);
            break;
        }
        if (said != nullptr) {
            out.print("%s", said);
        } else if (n == RtspConsole::eventLostFrames) {
            out.print("open stream lostframe debug, reporttime:%u ", event.lostFrameReportSeconds);
        } else if (n == RtspConsole::eventDelay) {
            out.print("open stream delay debug, reporttime:%u, vdelaythreshold:%u, adelaythreshold:%u ",
                      event.delayReportSeconds, event.videoDelayThresholdMs, event.audioDelayThresholdMs);
        } else {
            out.print("open stream resume or seek timeout debug, threshold:%u ", event.resumeTimeoutThresholdMs);
        }
        m_settings.publishNow();
        break;
    }
    case 'f': {
        auto frameState = Component::getComponentInstance<Corsa::IFrameState>(Component::ClassID::local,
                                                                              Component::ServerInfo::none, 0);
        if (frameState.empty()) {
            break;
        }
        if (equals(arg0, "open") || equals(arg0, "close")) {
            m_settings.publishNow();
            const int on = equals(arg0, "open") ? 1 : 0;
            frameState->setConfig(Corsa::IFrameState::commandStatistics, &on);
        } else if (arg0 != nullptr && arg0[0] == '/') {
            if (equals(arg0, "//")) {
                frameState->setConfig(Corsa::IFrameState::commandOutputFolder, "//");
                break;
            }
            const std::string folder = m_settings.dumpFolder();
            if (folder.empty()) {
                out.print("no dump folder configured, fstat is not written");
                break;
            }
            out.print("fstat directory: %s", folder.c_str());
            frameState->setConfig(Corsa::IFrameState::commandOutputFolder, folder.c_str());
        } else {
            std::string thresholds;
            for (int i = 0; i < 8; ++i) {
                const char* text = parser->getArg(i);
                const bool take = text != nullptr && std::strtol(text, nullptr, 10) > 0;
                thresholds += (i > 0 ? "|" : "");
                thresholds += take ? std::to_string(std::strtol(text, nullptr, 10)) : "0";
            }
            out.print("fstat threshold: %s", thresholds.c_str());
            frameState->setConfig(Corsa::IFrameState::commandThresholds, thresholds.c_str());
        }
        break;
    }
    case 'i':
        if (arg0 == nullptr) {
            break;
        }
        out.print("sessioninfo = %s", arg0);
        if (equals(arg0, "server")) {
            Corsa::setStreamDebugPoint("SvrSessionState", Corsa::getStreamDebugPoint().func);
        } else if (equals(arg0, "client")) {
            Corsa::setStreamDebugPoint("ClientSessionState", Corsa::getStreamDebugPoint().func);
        }
        break;
    case 'l': {
        const int level = arg0 != nullptr ? std::atoi(arg0) : 0;
        if (level < RtspConsole::logLevelLowest) {
            Corsa::CPrintLog::setConsoleLog(true);
            out.print("open console print ");
        } else if (level <= RtspConsole::logLevelHighest) {
            Corsa::CPrintLog::setLevel(level);
            out.print("loglevel = %d. ", level);
        } else if (level == RtspConsole::logStreamPrint) {
            Corsa::CPrintLog::enableFundusPrint(false);
            out.print("open stream print ");
        } else if (level == RtspConsole::logFundusPrint) {
            Corsa::CPrintLog::enableFundusPrint(true);
            out.print("close stream print, use fundus print ");
        } else {
            Corsa::CPrintLog::setConsoleLog(false);
            out.print("close console print ");
        }
        break;
    }
    case 'n': {
        const int detail = equals(arg0, "1") ? 1 : 0;
        if (m_rtspSvr != nullptr) {
            m_rtspSvr->dumpsessions(detail, toStdout);
        }
        if (ISslSvr* ssl = sslSvr()) {
            ssl->dumpsessions(detail, toStdout);
        }
        break;
    }
    case 'p': {
        out.print("__FUNCTION__=%s, argc=%d, ", __PRETTY_FUNCTION__, argc);
        if (arg0 != nullptr) {
            out.print("Debugfile=%s ", arg0);
        }
        if (arg1 != nullptr) {
            out.print("Debugproc=%s ", arg1);
        }
        Corsa::setStreamDebugPoint(arg0, arg1);
        const Corsa::StreamDebugPoint point = Corsa::getStreamDebugPoint();
        out.print("Debugfile=%s, Debugproc=%s", point.file, point.func);
        break;
    }
    case 'r':
        if (arg0 != nullptr) {
            Corsa::CMediaSession::DoFrameStatistics(arg1 != nullptr ? arg1 : "", std::atoi(arg0) != 0);
        }
        break;
    case 's': {
        if (arg0 == nullptr) {
            out.print("close stream print. ");
            Corsa::setStreamDebugPoint(nullptr, Corsa::getStreamDebugPoint().func);
            break;
        }
        out.print("stream = %s", arg0);
        if (const char* file = debugFileOfStream(arg0)) {
            Corsa::setStreamDebugPoint(file, Corsa::getStreamDebugPoint().func);
        }
        break;
    }
    case 'u': {
        const int config = arg0 != nullptr ? std::atoi(arg0) : -1;
        if (config != static_cast<int>(Corsa::RtspUdpSendStrategy::none) &&
            config != static_cast<int>(Corsa::RtspUdpSendStrategy::uniform)) {
            out.print(" RtspSvrConfigUdpSendStrategy error config = %d (config must be 0 or 1)", config);
            break;
        }
        out.print(config == static_cast<int>(Corsa::RtspUdpSendStrategy::none)
                      ? " RtspSvrConfigUdpSendStrategy config StrategyNone  config = %d"
                      : " RtspSvrConfigUdpSendStrategy config StrategyUniform  config = %d",
                  config);
        if (!initialised()) {
            initConfig();
        }
        uint32_t value = static_cast<uint32_t>(config);
        m_settings.setSessionConfig(Corsa::RtspSvrConfigUdpSendStrategy, &value);
        break;
    }
    case 'v':
        Corsa::RegisterCorsaVersion();
        RegisterFlumenVersion();
        break;
    case 'w': {
        // The stream dump goes below the host's dump folder only.
        const std::string folder = m_settings.dumpFolder();
        if (arg0 == nullptr) {
            FLUMEN_LOG(logError, "Args error\n");
            break;
        }
        if (folder.empty()) {
            out.print("no dump folder configured, stream is not saved");
            break;
        }
        out.print("save stream content[%s] direct[%s]", arg0, folder.c_str());
        if (!CStreamSource::SetWriteConfig(arg0, folder.c_str())) {
            FLUMEN_LOG(logError, "Args error\n");
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

void CRtspServiceLoader::dumpConfig(bool toStdout)
{
    CConsoleOutput out(toStdout);
    const RtspSvrSessionConfig c = m_settings.sessionConfig();
    PWQTEncryptConfig pwqt{};
    ZLVEncryptConfig zlv{};
    OXEncrypt3Config ox3{};
    OXEncrypt4Config ox4{};
    CStreamEncryptSettings::instance().get(pwqt);
    CStreamEncryptSettings::instance().get(zlv);
    CStreamEncryptSettings::instance().get(ox3);
    CStreamEncryptSettings::instance().get(ox4);
    CMulticastConfig multicast;
    int timeZone = 0;
    {
        Fundus::CGuard guard(m_stateMutex);
        multicast = m_multicastTable;
        timeZone = m_ntpTable.timeZone;
    }
    // Keys and passphrases are never printed, only their lengths.
    out.print("RtspSvrConfigStartChannel         : %u", m_settings.startChannel());
    out.print("RtspSvrConfigPWQTEncrypt : Level=%u, Alg=%u, keyType=%u, psklen=%u, dataUnvarnished=%u", pwqt.Level,
              pwqt.Alg, pwqt.keyType, pwqt.psklen, pwqt.dataUnvarnished & 0xFF);
    out.print("RtspSvrConfigZLVEncrypt : enctype=%u, mediatype=%u, offset=%u, encLen=%u, keyLen=%u", zlv.enctype,
              zlv.mediatype, zlv.offset, zlv.encLen, zlv.keyLen);
    out.print("RtspSvrConfigOXEncrypt3 : enctype=%d ( AES-0, DES-1, 3DES-2, AES256_OFB-3)", static_cast<int>(ox3.enctype));
    out.print("RtspSvrConfigOXEncrypt3 : strategy=%d ( No-0, I-1, IA-2, ALL-3, NotP-4)", static_cast<int>(ox3.strategy));
    out.print("RtspSvrConfigOXEncrypt3 : offset=%u, encLen=%u, keyLen=%u", ox3.offset, ox3.encLen, ox3.keyLen);
    out.print("RtspSvrConfigOXEncrypt4 : enctype=%d ( AES-0, DES-1, 3DES-2, AES256_OFB-3, QZ_SMS4_OFB-4)",
              static_cast<int>(ox4.enctype));
    out.print("RtspSvrConfigOXEncrypt4 : strategy=%d ( No-0, I-1, IA-2, ALL-3, NotP-4)", static_cast<int>(ox4.strategy));
    out.print("RtspSvrConfigOXEncrypt4 : offset=%u, encLen=%u", ox4.offset, ox4.encLen);

    out.print("RtspSvrConfigNeedRtcp             : %d", c.needRtcp);
    out.print("RtspSvrConfigRtcpNtp              : %d", c.rtcpNtp);
    out.print("RtspSvrConfigTcpSndBufLen         : %d", c.tcpSndBufLen);
    out.print("RtspSvrConfigTcpRcvBufLen         : %d", c.tcpRcvBufLen);
    out.print("RtspSvrConfigUdpSndBufLen         : %d", c.udpSndBufLen);
    out.print("RtspSvrConfigUdpRcvBufLen         : %d", c.udpRcvBufLen);
    out.print("RtspSvrConfigRtspAuthType(None-0, Basic-1, Digest-2, Alter-3)         : %u", c.rtspAuthType);
    out.print("RtspSvrConfigRtspOverHttpAuthType(None-0, Basic-1, Digest-2, Alter-3) : %u", c.rtspOverHttpAuthType);
    out.print("RtspSvrConfigOnvifAuthType(None-0, Basic-1, Digest-2, Alter-3)        : %u", c.onvifAuthType);
    out.print("RtspSvrConfigRtspMsgProc          : empty(%s)", emptyText(c.rtspMsgProc));
    out.print("RtspSvrConfigRtspMsgPreProc       : empty(%s)", emptyText(c.rtspMsgPreProc));
    out.print("RtspSvrConfigExtUrlMapProc        : empty(%s)", emptyText(m_settings.extUrlMapProc()));

    auto policy = [&](const char* label, const SendPolicyConfig& p) {
        if (p.policy == Corsa::sendPolicyWithSlot) {
            out.print("%s : policy %d, maxDelay %d, slot %d", label, static_cast<int>(p.policy),
                      static_cast<int>(p.maxDelay), static_cast<int>(p.slot));
        } else if (p.policy == Corsa::sendPolicyUniform) {
            out.print("%s : policy %d, maxDelay %d", label, static_cast<int>(p.policy), static_cast<int>(p.maxDelay));
        } else {
            out.print("%s : policy %d", label, static_cast<int>(p.policy));
        }
    };
    policy("RtspSvrConfigVrqSendPolicy(UDP)", c.udpSendPolicy);
    policy("RtspSvrConfigTcpSendStrategy", c.tcpSendPolicy);

    out.print("RtspSvrConfigOnvifPlaybackSdpProc: %p", m_settings.onvifPlaybackSdpProc());
    out.print("RtspSvrConfigOnvifServiceProc     : empty(%s)", emptyText(m_settings.onvifServiceProc()));
    out.print("RtspSvrConfigPlaybackBlock(NotUsed-0, Used-1):  %d", c.playbackBlock);
    out.print("RtspSvrConfigSendFrameEventProc:   %#x", c.sendFrameEventMask);
    out.print("RtspSvrConfigOnvifRecvInterval    : %d", c.onvifRecvInterval);
    out.print("RtspSvrConfigSubcribeRtspState: %#x", c.subscribeRtspState);
    out.print("RtspSvrConfigChannelAuth(Close-0, Unclose-else) : %d", c.channelAuth);
    out.print("RtspSvrConfigAuthHookProc         : %p", c.authHookProc);
    out.print("m_time_zone                       : %d", timeZone);
    out.print("RtspSvrConfigMaxConns             : %d", c.maxConns);
    out.print("RtspSvrConfigMaxPendingConns      : %d", c.maxPendingConns);
    out.print("RtspSvrConfigAuthCreateProc       : empty(%s)", emptyText(c.authCreateProc));
    out.print("RtspSvrConfigKeepAliveSeconds     : %d", c.keepAliveSeconds);
    out.print("RtspSvrConfigSendKeepAliveEnable  : %d", c.sendKeepAliveEnable);
    out.print("maxRtpLen                         : %d", c.rtpMaxLen);

    out.print("RtspSvrConfigStreamSendStrategy: ");
    out.print("    optionStrategy : %u", c.streamSendStrategy.optionStrategy);
    out.print("    policy         : %u", c.streamSendStrategy.policy);
    out.print("    maxQueueDelay  : %u", c.streamSendStrategy.maxQueueDelay);
    out.print("    maxDataLength  : %u", c.streamSendStrategy.maxDataLength);
    out.print("    threshold      : %u", c.streamSendStrategy.threshold);
    out.print("RtspSvrConfigMediaFlowCalc streamtype:%#x", c.mediaFlowCalc.streamTypeMask);
    out.print("RtspSvrConfigUrlMapProc           : empty(%s)", emptyText(c.urlMapProc));
    out.print("RtspSvrConfigSrcTypeProc          : empty(%s)", emptyText(c.srcTypeProc));
    out.print("RtspSvrConfigUrlParserProc        : empty(%s)", emptyText(c.urlParserProc));
    out.print("RtspSvrConfigtransCreateProc      : empty(%s)", emptyText(c.transCreateProc));
    out.print("RtspSvrConfigPushStreamSinkCreateProc : empty(%s)", emptyText(c.pushStreamSinkCreateProc));

    out.print("RtspSvrConfigListenAddr       : ");
    out.print("    rtsp_svr    : port %d, listening %d", port(), m_rtspSvr != nullptr && m_rtspSvr->isStarted() ? 1 : 0);
    ISslSvr* ssl = sslSvr();
    out.print("    sslrtsp_svr : listening %d", ssl != nullptr && ssl->isStarted() ? 1 : 0);
    out.print("    udtrtsp_svr : listening 0");
    out.print("    addrv4      : %s", c.listenAddr.addrv4);
    out.print("    addrv6      : %s", c.listenAddr.addrv6);
    out.print("    sslAddrV4   : %s", c.listenAddr.sslAddrV4);
    out.print("    sslAddrV6   : %s", c.listenAddr.sslAddrV6);

    out.print("RtspSvrConfigSRTPEncrypt:  enctype=%u, keylen=%u", c.srtpEncrypt.enctype, c.srtpEncrypt.keylen);
    out.print("RtspSvrConfigLowLatencyEx: configmask=%#x, cachenum=%d", c.lowLatency.configmask, c.lowLatency.cachenum);
    out.print("RtspSvrConfigSyncPts              : %d", c.syncPts);
    out.print("RtspSvrConfigSdpInitSpeed: %f", static_cast<double>(c.sdpInitSpeed));
    out.print("RtspSvrConfigRtspOverHttpReqProc  : empty(%s)", emptyText(c.rtspOverHttpReqProc));

    out.print("sndbuf_len[%d]:%d", 0, c.sndBufLen[0]);
    out.print("RtspSvrConfigMulticastRtcpEnable  : %s", c.multicastRtcpEnable != 0 ? "true" : "false");
    out.print("RtspSvrConfigMediaCacheEnable       : %#x", c.mediaCacheEnable);
    out.print("RtspSvrConfigRtpExtraNtp          : %d", c.rtpExtraNtp);
    out.print("RtspSvrConfigSdpInfoConfig        : %#x", c.sdpMask);
    out.print("RtspSvrConfigLiveNoreuse          : %d", c.liveNoreuse);
    out.print("RtspSvrConfigScaleDropFrame       : %d", c.scaleDropFrame);
    out.print("RtspSvrConfigSessionEvent           :%#x (bit1-startsuccess, bit2-disconnect, bit3-startfail, "
              "bit4-lostframe, bit5-framedelay)",
              c.sessionEvent.eventMask);
    out.print("lostduration:%u, delayduration:%u, delaythreshold:%u", c.sessionEvent.lostFrameReportSeconds,
              c.sessionEvent.delayReportSeconds, c.sessionEvent.videoDelayThresholdMs);
    out.print("RtspSvrConfigClockTime            : %d", c.clockTime);
    out.print("RtspSvrConfigCharMap              : %d", c.charMap);
    out.print("RtspSvrConfigRtpPtsInitProc       : empty(%s)", emptyText(c.rtpPtsInitProc));

    out.print("RtspSvrConfigSessionAlive       : ");
    out.print("    enable     : %s", c.sessionAlive.enable != 0 ? "true" : "false");
    out.print("    channel    : %u", c.sessionAlive.channel);
    out.print("    subtype    : %u", c.sessionAlive.subtype);
    out.print("    packetType : %u", c.sessionAlive.packetType);
    out.print("    timeout    : %d", c.sessionAlive.timeout);
    out.print("    interval   : %d", c.sessionAlive.interval);
    out.print("RtspSvrConfigMulticastIgnoreSetupConfig : %d", c.multicastIgnoreSetupConfig);
    out.print("RtspSvrConfigVodStreamUtcSupport  : %d", c.vodStreamUtcSupport);
    out.print("RtspSvrConfigGBCascadeSupport     : %d", c.gbCascadeSupport);
    out.print("RtspSvrConfigMulticastRtpOxDisable : %d", c.multicastRtpOxDisable);
    out.print("RtspSvrConfigGBCascadeConfig");
    out.print("    tcpMinPort  : %d", c.gbCascade.tcpMinPort);
    out.print("    tcpMaxPort  : %d", c.gbCascade.tcpMaxPort);
    out.print("    udpMinPort  : %d", c.gbCascade.udpMinPort);
    out.print("    udpeMaxPort : %d", c.gbCascade.udpMaxPort);
    out.print("RtspSvrConfigMTU                  : %d", c.mtu);

    auto tables = [&](const char* label, const CMulticastConfig::Entries& entries) {
        for (const MulticastChannelConfig& entry : entries) {
            if (entry.channel == 0 || entry.channel == 1) {
                out.print("%s: channel[%d], streamType[%s], enable[%d], port[%d]", label, entry.channel,
                          entry.streamType.c_str(), entry.enable ? 1 : 0, entry.port);
            }
        }
    };
    tables("RtspSvrConfigTsMulticastConfig", multicast.m_ts_multicast);
    tables("RtspSvrConfigRtpMulticastConfig", multicast.m_rtp_multicast);
    tables("RtspSvrConfigPsMulticastConfig", multicast.m_ps_multicast);
}

} // namespace Ostrel::Flumen
