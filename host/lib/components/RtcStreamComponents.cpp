#include "components/RtcStreamComponents.h"

#include "components/LiveFrameFeed.h"
#include "device/LiveStream.h"
#include "media/PrivateFrameMaker.h"

#include <cstdio>
#include <mutex>

namespace Host {

bool parseRtcStreamUrl(const std::string& url, int& channel, int& stream)
{
    size_t at = url.find("live/ch");
    if (at == std::string::npos || (at > 0 && url[at - 1] != '/')) return false;
    int c = 0, s = 0, used = 0;
    if (std::sscanf(url.c_str() + at, "live/ch%d_%d%n", &c, &s, &used) != 2 || c < 1 || s < 0) return false;
    char next = url[at + static_cast<size_t>(used)];
    if (next != '\0' && next != '?' && next != '&' && next != ';') return false;
    channel = c - 1;
    stream = s;
    return true;
}

namespace {

class CRtcStream : public TLiveFeedComponent<Ostrel::Flumen::IRtcStream> {
public:
    CRtcStream(CLiveStream* stream, CTalkbackDecoder& talk, int channel)
        : TLiveFeedComponent(stream, "CRtcStream"), m_talk(talk), m_channel(channel) {}
    ~CRtcStream() override
    {
        m_feed.stop();
        if (m_talking) m_talk.releaseAudioDecDevice(m_channel, 0);
    }
    bool getMediaEncode(std::vector<Ostrel::Flumen::RtcAudioEncode>& audio,
                        std::vector<Ostrel::Flumen::RtcVideoEncode>& video) override
    {
        const MediaInfo& info = m_feed.stream().info();
        Ostrel::Flumen::RtcVideoEncode v;
        v.encodeType = info.hasVideo ? static_cast<uint32_t>(privateEncodeType(info.video.codec)) : 0;
        Ostrel::Flumen::RtcAudioEncode a;
        if (info.hasAudio) {
            a.encodeType = static_cast<uint32_t>(privateEncodeType(info.audio.codec));
            a.sampleRate = static_cast<uint32_t>(info.audio.sampleRate);
        }
        video.push_back(v);
        audio.push_back(a);
        return true;
    }
    // The library writes the SDP from the encodings.
    bool setSdpProc(const SdpProc&) override { return false; }
    bool putFrame(int, Corsa::CMediaFrame& frame, void*) override
    {
        if (!frame.valid()) return false;
        Media::IDevAudioDec* device;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            device = m_talk.createAudioDecDevice(m_channel, 0, Media::IAudioDec::EventProc());
            if (device && !m_talking) {
                device->start();
                m_talking = true;
            }
        }
        return device && device->putBuffer(frame.getBuffer(), static_cast<int>(frame.size()), 1.0f);
    }
    bool registerEventProc(const EventProc&) override { return true; }
    bool unregisterEventProc(const EventProc&) override { return true; }

private:
    CTalkbackDecoder& m_talk;
    int m_channel;
    std::mutex m_mutex; // the talk device
    bool m_talking = false;
};

} // namespace

Component::IUnknown* CRtcStreamFactory::make(CLiveStream* stream, int channel)
{
    return new CRtcStream(stream, m_talk, channel);
}

std::vector<CComponentTable::Entry> CRtcStreamFactory::registrations()
{
    return {{this, Ostrel::Flumen::IRtcStream::IFactory::iid()}};
}

} // namespace Host
