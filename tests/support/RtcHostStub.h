#pragma once
// The host side a WebRTC session needs, for tests and fuzz harnesses that
// make sessions in their own process: the RTC server
// started without a socket (its certificate and session manager) and a
// host stream for every URL that has H.264 video and G.711 audio and never
// sends a frame, so that sessions get as far as their media.
#include "Flumen/IRtcStream.h"
#include "WebRtc/Server/RtcSvr.h"

#include <atomic>
#include <string>
#include <vector>

namespace TestSupport::RtcHostStub {

// Host streams alive: one per RTC session that got as far as its media.
inline std::atomic<int>& liveStreams()
{
    static std::atomic<int> count{0};
    return count;
}

class CStream : public Ostrel::Flumen::IRtcStream {
public:
    CStream() { ++liveStreams(); }
    ~CStream() override { --liveStreams(); }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("RtcHostStubStream", 1, 0, 0, "", ""); }
    bool start(const FrameProc&) override { return true; }
    bool stop(const FrameProc&) override { return true; }
    bool getMediaEncode(std::vector<Ostrel::Flumen::RtcAudioEncode>& audio,
                        std::vector<Ostrel::Flumen::RtcVideoEncode>& video) override
    {
        Ostrel::Flumen::RtcVideoEncode v;
        v.encodeType = 2; // H.264
        Ostrel::Flumen::RtcAudioEncode a;
        a.encodeType = 14; // PCMA
        a.sampleRate = 8000;
        video.push_back(v);
        audio.push_back(a);
        return true;
    }
    bool setSdpProc(const SdpProc&) override { return false; }
    bool putFrame(int, Corsa::CMediaFrame&, void*) override { return true; }
    bool registerEventProc(const EventProc&) override { return true; }
    bool unregisterEventProc(const EventProc&) override { return true; }
    bool setIFrame() override { return true; }
};

class CFactory : public Ostrel::Flumen::IRtcStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string&) override { return new CStream(); }
};

// Before the first session; later calls give the first one's result.
inline bool start()
{
    static const bool started = [] {
        static CFactory factory;
        factory.registerFactory(Ostrel::Flumen::IRtcStream::IFactory::iid());
        // Port 0: certificate and session manager, no shared socket.
        return Ostrel::Flumen::CRtcSvr::instance().startRtcSvr(0);
    }();
    return started;
}

} // namespace TestSupport::RtcHostStub
