#include "components/HttpOxComponents.h"

#include "components/HostFactory.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"

#include <Corsa/MediaFrame.h>
#include <Corsa/Sdp/SdpParser.h>
#include <Flumen/SdpMaker.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Host {

using namespace Ostrel::Flumen;

bool parseHttpOxSourceId(const std::string& sourceId, int& channel, int& stream)
{
    auto valueOf = [&](const char* key, int& out) {
        const std::string needle = std::string(key) + "=";
        size_t at = sourceId.find(needle);
        while (at != std::string::npos && at > 0 && sourceId[at - 1] != '&' && sourceId[at - 1] != '?') {
            at = sourceId.find(needle, at + 1);
        }
        if (at == std::string::npos) return false;
        char* end = nullptr;
        const long value = std::strtol(sourceId.c_str() + at + needle.size(), &end, 10);
        if (end == sourceId.c_str() + at + needle.size() || value < 0 || value > 1024) return false;
        out = static_cast<int>(value);
        return true;
    };
    int c = 0;
    if (!valueOf("channel", c) || c < 1) return false;
    int s = 0;
    valueOf("subtype", s);
    channel = c - 1;
    stream = s;
    return true;
}

namespace {

// One channel's live stream for one source. The description is made from
// the first key frame (and audio frame, when the stream has audio) and
// handed over asynchronously; frames then flow once the library starts.
class CHttpLiveStream : public IHttpLiveStream {
public:
    explicit CHttpLiveStream(CLiveStream* stream, bool audio) : m_stream(stream), m_audio(audio) {}
    ~CHttpLiveStream() override { detach(); }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CHttpLiveStream"); }

    bool start(const HttpOxFrameProc& proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_frameProc = proc;
        return attachLocked();
    }
    int stop(const HttpOxFrameProc&) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_frameProc = HttpOxFrameProc();
        }
        detach();
        return 0;
    }
    bool setIFrame() override
    {
        m_stream->requestKeyFrame();
        return true;
    }
    void getTalkAudioEncode(AudioEncodeInfo&) override {}
    bool initAsynSdp(const HttpOxSdpProc& proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_sdpProc = proc;
        m_audioInfo.channelCount = 1;
        m_audioInfo.tracks[0].configured = 1;
        return attachLocked();
    }
    bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_videoInfo.valid == 0) return false;
        video = m_videoInfo;
        audio = m_audioInfo;
        return true;
    }
    void enableOneMedia(int, int) override {}
    void disableOneMedia(int, void*) override {}
    bool getStreamState(int& state) override
    {
        state = 0;
        return false;
    }
    void getStreamInfo(int, Json::Value&) override {}
    bool resume() override { return true; }
    void getTraceInfo(std::string&) override {}
    void getTalkVideoEncode(VideoEncodeInfo&) override {}
    void setEventProc(const HttpOxEventProc&) override {}
    int streamControl(const Json::Value&) override { return 0; }
    int setOption(int, const void*, unsigned int) override { return 0; }

private:
    bool attachLocked()
    {
        if (m_attached) return true;
        const int result = m_stream->attach(HostFrameProc(&CHttpLiveStream::onFrame, this));
        m_attached = result == CLiveStream::attachDone || result == CLiveStream::attachAlready;
        if (m_attached) m_stream->requestKeyFrame();
        return m_attached;
    }
    void detach()
    {
        bool attached;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            attached = m_attached;
            m_attached = false;
        }
        if (attached) m_stream->detach(HostFrameProc(&CHttpLiveStream::onFrame, this));
    }
    void onFrame(const HostFrame& frame)
    {
        Corsa::CMediaFrame media = toMediaFrame(frame);
        HttpOxSdpProc announce;
        std::string sdp;
        HttpOxFrameProc deliver;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_sdpProc.empty()) {
                if (frame.type == 'I' && m_videoInfo.valid == 0) m_maker.init_video_encode_info(media, m_videoInfo);
                if (frame.type == 'A' && m_audioInfo.valid == 0) m_maker.init_audio_encode_info(media, m_audioInfo);
                if (m_videoInfo.valid != 0 && (!m_audio || m_audioInfo.valid != 0)) {
                    m_maker.init();
                    m_maker.init_video_sdp(m_videoInfo);
                    if (m_audio) m_maker.init_audio_sdp(m_audioInfo);
                    if (Corsa::CSdpParser* parser = m_maker.getSdpParser()) sdp = parser->getStream();
                    announce = m_sdpProc;
                    m_sdpProc = HttpOxSdpProc();
                }
            }
            deliver = m_frameProc;
        }
        if (!announce.empty()) announce(!sdp.empty(), sdp.c_str());
        if (!deliver.empty()) deliver(frame.type == 'A' ? 1 : 0, media);
    }

    CLiveStream* m_stream;
    bool m_audio;
    std::mutex m_mutex;
    bool m_attached = false;
    HttpOxSdpProc m_sdpProc;
    HttpOxFrameProc m_frameProc;
    CSdpMaker m_maker;
    VideoEncodeInfo m_videoInfo;
    AudioEncodeInfo m_audioInfo;
};

// Appends every received private frame to one file (owner-only).
class CHttpStreamSink : public IHttpStreamSink {
public:
    explicit CHttpStreamSink(const std::string& path) : m_path(path) {}
    ~CHttpStreamSink() override { stop(); }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CHttpStreamSink"); }
    int start(EventProc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_file == nullptr) m_file = std::fopen(m_path.c_str(), "ab");
        return m_file != nullptr ? 0 : -1;
    }
    int put(int, Corsa::CMediaFrame& frame) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_file == nullptr || !frame.valid()) return -1;
        return std::fwrite(frame.getBuffer(), 1, frame.size(), m_file) == frame.size() ? 0 : -1;
    }
    int getConfig(Json::Value& config) override
    {
        config["needDecrypt"] = true;
        return 0;
    }
    int stop() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        return 0;
    }
    int getErrorCode(int& code) override
    {
        code = 0;
        return 0;
    }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int, std::string&) override { return 0; }
    int setOption(int, const void*, unsigned int) override { return 0; }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

} // namespace

IHttpLiveStream* CHttpLiveStreamFactory::create(const std::string& content)
{
    int channel = 0, stream = 0;
    if (!parseHttpOxSourceId(content, channel, stream)) return nullptr;
    CLiveStream* live = m_inputs.videoStream(channel, stream);
    if (!live) return nullptr;
    return new CHttpLiveStream(live, m_inputs.hasAudio(channel, stream));
}

IHttpStreamSink* CHttpStreamSinkFactory::create(const std::string&) { return new CHttpStreamSink(m_path); }

std::vector<CComponentTable::Entry> CHttpOxComponents::registrations()
{
    return {{&m_live, IHttpLiveStream::IFactory::iid()},
            {&m_vod, IHttpVodStream::IFactory::iid()},
            {&m_sink, IHttpStreamSink::IFactory::iid()}};
}

} // namespace Host
