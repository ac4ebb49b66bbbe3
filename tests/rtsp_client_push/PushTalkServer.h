#pragma once
// The library's own server with a back channel and the host's audio decoder
// behind it, for the talk sessions of the client (plain RTSP and tunnel).

#include "PushTestServer.h"

#include "components/sources/TalkbackDecoder.h"
#include "support/TestMedia.h"

#include "Corsa/RtspClientTypes.h"
#include "Media/IAudioDec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace PushTest {

// Video and an A-law back channel (send-only, the second medium).
inline const char* const backChannelSdp = "v=0\r\n"
                                          "o=- 1 1 IN IP4 0.0.0.0\r\n"
                                          "s=talk\r\n"
                                          "t=0 0\r\n"
                                          "m=video 0 RTP/AVP 96\r\n"
                                          "a=rtpmap:96 H264/90000\r\n"
                                          "a=control:trackID=0\r\n"
                                          "m=audio 0 RTP/AVP 8\r\n"
                                          "a=rtpmap:8 PCMA/8000\r\n"
                                          "a=sendonly\r\n"
                                          "a=control:trackID=5\r\n";

// The sample host's decoder, made slow to let its device go when asked
// (releaseDelay), so that a server stop that returns before its sessions
// have let go of the device shows every time rather than under load only.
class CSlowReleaseDecoder : public Host::CTalkbackDecoder {
public:
    using Host::CTalkbackDecoder::CTalkbackDecoder;
    bool releaseAudioDecDevice(int channel, int kind) override
    {
        std::this_thread::sleep_for(releaseDelay.load());
        return Host::CTalkbackDecoder::releaseAudioDecDevice(channel, kind);
    }
    std::atomic<std::chrono::milliseconds> releaseDelay{std::chrono::milliseconds(0)};
};

// A server and the host's audio decoder for each test: the sample host's
// decoder keeps one device at a time, and a server lets its sessions (and
// their talk sinks) go only some time after the client left, so a server
// shared by tests would have a second talk session replace the device the
// first one still holds. The decoder writes what it hears to talk.raw.
struct TalkServer {
    explicit TalkServer(const std::string& prefix = "flumen-push-talk") : folder(prefix) {}
    ~TalkServer()
    {
        server.stop();
        if (registered)
            decoderFactory.unregisterFactory(Media::IAudioDec::IFactory::iid());
    }
    // The server describing backChannelSdp, with the decoder registered.
    bool start(std::string& why)
    {
        if (!server.start(backChannelSdp, why))
            return false;
        registered = decoderFactory.registerFactory(Media::IAudioDec::IFactory::iid());
        if (!registered)
            why = "the host's audio decoder cannot be registered";
        return registered;
    }
    // What the decoder wrote so far.
    uintmax_t talkBytes() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder.file("talk.raw"), error);
        return error ? 0 : size;
    }
    std::string url() const { return server.url("cam/realmonitor?channel=1&subtype=0"); }

    // The talk-information callback's calls.
    struct InfoSeen {
        int calls = 0;
        Corsa::TalkInfo info;
        int onTalkInfo(const Corsa::TalkInfo& talk)
        {
            ++calls;
            info = talk;
            return 0;
        }
    };
    TestSupport::CTempFolder folder;
    CSlowReleaseDecoder decoder{folder.file("talk.raw")};
    Host::CTalkbackDecoderFactory decoderFactory{decoder};
    CPushTestServer server;
    bool registered = false;
};

} // namespace PushTest
