// The private header's info readers, alone and where the HLS live source
// calls them: its feed hands it frames as the host does, the SDP comes from
// the host or is built from the first frames, and a key frame whose header
// changed after that is read with the whole frame's length. Every frame
// sits in storage of exactly its own size, so that a read past it is caught.
#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PrintLog.h"
#include "Flumen/HlsService.h"
#include "Flumen/IRemoteDevVideoEnc.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/StreamSource/HlsLiveStreamSource.h"
#include "StreamSource/FrameInfoParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

const char* const hostSdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=f\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                            "a=rtpmap:96 H264/90000\r\na=framerate:25\r\na=control:trackID=0\r\n"
                            "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n";

const int types[] = {'I', 'P', 'J', 'B', 1, 2, 4, 'A', 'A', 'A', 'M', 'I'};
const int formats[] = {Corsa::newFormatNone, Corsa::newFormatEncoding, Corsa::newFormatContent,
                       Corsa::newFormatEncoding};

// The host's frames of one live URL, as the source takes them.
class CFuzzFeed : public IRemoteDevVideoEnc {
public:
    bool start(const FrameProc& proc) override
    {
        frames = proc;
        return true;
    }
    void stop(const FrameProc&) override { frames = FrameProc(); }
    bool setIFrame() override { return true; }
    bool init(const SdpProc& proc) override
    {
        sdp = proc;
        return hostGivesSdp;
    }
    void destroy() override;
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFuzzFeed", 1, 0, 0, "", ""); }

    FrameProc frames;
    SdpProc sdp;
    static bool hostGivesSdp;
};

bool CFuzzFeed::hostGivesSdp = false;
CFuzzFeed* s_feed = nullptr; // the one the source being driven holds

void CFuzzFeed::destroy()
{
    if (s_feed == this)
        s_feed = nullptr;
    delete this;
}

class CFuzzFeedFactory : public IRemoteDevVideoEnc::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string&) override { return s_feed = new CFuzzFeed; }
};

struct Sink {
    int onEvent(int, const Corsa::TransformatParameter*) { return 0; }
    int onFrame(int, Corsa::CMediaFrame& frame)
    {
        // Touch the frame the way a store reads it.
        for (size_t i = 0; i < frame.size(); i += 64)
            sum += frame.getBuffer()[i];
        return 0;
    }
    unsigned sum = 0;
};

void readDirectly(const uint8_t* bytes, size_t n)
{
    const std::vector<uint8_t> exact(bytes, bytes + n);
    const int len = static_cast<int>(n);
    VideoFrameInfo video;
    FisheyeInfo fisheye;
    AudioFrameInfo audio;
    CFrameInfoParser::parseVideoInfo(exact.data(), len, &video, &fisheye);
    CFrameInfoParser::parseAudioInfo(exact.data(), len, &audio);
    if (n >= 24 && privateHeaderLength(exact.data()) <= len) {
        CFrameInfoParser::parseVideoInfo(exact.data(), privateHeaderLength(exact.data()), &video, nullptr);
        CFrameInfoParser::parseAudioInfo(exact.data(), privateHeaderLength(exact.data()), &audio);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // FUZZ_FRAME_INFO_LOG=1 keeps the sources' log, to see where a seed goes.
    if (!std::getenv("FUZZ_FRAME_INFO_LOG"))
        Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    static CFuzzFeedFactory factory;
    factory.registerFactory(IRemoteDevVideoEnc::IFactory::iid());
    // The live source reads a changed key frame's header only when a
    // changed format does not end the stream.
    const bool disconnect = false;
    CHlsConfig::instance()->setConfig(HlsConfigDisconnect, &disconnect);
    return 0;
}

// Input: one mode byte (bit 0: the host gives the SDP, bit 1: and it is
// refused; bit 2: a store takes the frames), then frames, each a control
// byte (type in bits 0-3, format mark in bits 4-5; bit 6 with no bytes: the
// stream ends), a 2-byte length and the frame's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const uint8_t mode = data[0];
    CFuzzFeed::hostGivesSdp = (mode & 1) != 0;
    Sink sink;
    CHlsLiveStreamSource source("/live/fuzz_0");
    if (!s_feed || source.init(Corsa::SourceEventProc(&Sink::onEvent, &sink)) != 0)
        std::abort(); // the harness's own feed is always there
    CFuzzFeed& feed = *s_feed;
    if (mode & 1)
        feed.sdp((mode & 2) == 0, hostSdp);
    bool started = false;
    auto startOnce = [&] {
        if (started || !(mode & 4))
            return;
        if (source.start(Corsa::SourceFrameProc(&Sink::onFrame, &sink)) == 0) {
            source.enableOneMedia(0);
            source.enableOneMedia(1);
            started = true;
        }
    };
    startOnce();
    size_t at = 1;
    uint64_t pts = 1000;
    for (int frames = 0; at + 3 <= size && frames < 400; ++frames) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        if (length == 0 && (control & 0x40) && !feed.frames.empty()) {
            Corsa::CMediaFrame gone; // the host's stream ended
            feed.frames(0, gone);
        } else if (length > 0 && !feed.frames.empty()) {
            Corsa::CMediaFrame frame(length);
            if (frame.valid() && frame.append(bytes, length)) {
                frame.setType(types[(control & 0x0F) % (sizeof types / sizeof types[0])]);
                frame.setNewFormat(formats[(control >> 4) & 3]);
                pts += 40;
                frame.setPts(pts, 0);
                feed.frames(0, frame);
                startOnce();
            }
        }
        readDirectly(bytes, length);
    }
    source.stop();
    asm volatile("" : : "r"(sink.sum));
    return 0;
}
