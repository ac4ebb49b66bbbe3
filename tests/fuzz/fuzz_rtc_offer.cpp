// The RTC session's reading of a browser's SDP offer and its answer to it.
#include "WebRtc/Server/RtcSvrSession.h"
#include "FuzzDrive.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDrive::quietLogs();
    static const char* source = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                                "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
                                "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=rtpmap:8 PCMA/8000\r\n";
    CRtcSvrSession* session = CRtcSvrSession::create("live/ch1_0", RtcSessionMode::answer);
    if (!session) return 0;
    RtcSdpInfo& info = const_cast<RtcSdpInfo&>(session->sdpInfo());
    std::string answer;
    if (session->parser_remote_sdp(std::string(reinterpret_cast<const char*>(data), size), info) == 0)
        session->compose_local_sdp(source, answer);
    session->destroy();
    return answer.size() == static_cast<size_t>(-1);
}
