/*
 * Gives WebRTC viewers a channel's live stream and takes their talk audio back. The factory keeps
 * one pair of taps per live stream; a viewer's component hooks itself to both, turns their packets
 * into media frames and hands them to the library's procedure. Talk runs the other way, from
 * putFrame into the channel's decoder device. Components refer to taps the factory owns, so the
 * factory must outlive them.
 */
#include "components/RtcStreamComponents.h"

#include "components/Encoders.h"
#include "components/HostFactory.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"
#include "media/PrivateFrameMaker.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace Host {

// "/live/ch3_1?a=b" gives channel 2 and stream 1, while "xlive/ch3_1" is refused for the letter
// before "live". The outputs are written only on success.
bool parseRtcStreamUrl(const std::string& url, int& channel, int& stream)
{
    size_t at = url.find("live/ch");
    if (at == std::string::npos || (at > 0 && url[at - 1] != '/')) return false;
    int c = 0, s = 0, used = 0;
    if (std::sscanf(url.c_str() + at, "live/ch%d_%d%n", &c, &s, &used) != 2 || c < 1 || s < 0) return false;
    // When nothing follows the stream number this reads the string's terminating null, which
    // counts as a proper end; "live/ch1_0x" is refused at the "x".
    char next = url[at + static_cast<size_t>(used)];
    if (next != '\0' && next != '?' && next != '&' && next != ';') return false;
    channel = c - 1;
    stream = s;
    return true;
}

namespace {

class CRtcStream : public Ostrel::Flumen::IRtcStream {
public:
    CRtcStream(CLiveStream* stream, CRtcStreamFactory::Taps& taps, CTalkbackDecoder& talk, int channel)
        : m_stream(stream), m_taps(taps), m_talk(talk), m_channel(channel) {}
    ~CRtcStream() override
    {
        // First of all, so that no tap calls onPacket on an object being torn down.
        detach();
        if (m_talking) m_talk.releaseAudioDecDevice(m_channel, 0);
    }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CRtcStream"); }

    bool start(const FrameProc& proc) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_proc.empty() || proc.empty()) return false;
            // Stored before the taps start, so that a packet arriving during the start already
            // finds its procedure.
            m_proc = proc;
        }
        // Through the channel's taps: its viewers' hand-out is shared out
        // over the sender threads as the RTSP viewers' is.
        if (m_taps.video.start(tapProc())) {
            if (m_taps.audio.start(tapProc())) return true;
            // Both taps or neither: a refused audio tap takes the video one back, and the
            // procedure is then cleared so that a later start is not turned away as already
            // running.
            m_taps.video.stop(tapProc());
        }
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = FrameProc();
        return false;
    }
    bool stop(const FrameProc&) override
    {
        detach();
        return true;
    }
    bool getMediaEncode(std::vector<Ostrel::Flumen::RtcAudioEncode>& audio,
                        std::vector<Ostrel::Flumen::RtcVideoEncode>& video) override
    {
        const MediaInfo& info = m_stream->info();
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
            // The device is asked for with each frame, but m_talking lets it be started only once
            // and tells the destructor that there is one to release.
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
    bool setIFrame() override
    {
        m_stream->requestKeyFrame();
        return true;
    }

private:
    void detach()
    {
        bool attached;
        {
            // Taking the procedure out under the lock makes a second call do nothing, as when the
            // destructor follows stop. The taps are stopped after the lock is released, because
            // onPacket takes the same mutex.
            std::lock_guard<std::mutex> g(m_mutex);
            attached = !m_proc.empty();
            m_proc = FrameProc();
        }
        if (!attached) return;
        m_taps.video.stop(tapProc());
        m_taps.audio.stop(tapProc());
    }
    CStreamTap::PacketProc tapProc() { return CStreamTap::PacketProc(&CRtcStream::onPacket, this); }
    void onPacket(int, Memory::CPacket& packet)
    {
        FrameProc proc;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            proc = m_proc;
        }
        Corsa::CMediaFrame media;
        if (proc.empty() || !toMediaFrame(packet, media)) return;
        proc(0, media);
    }

    CLiveStream* m_stream;
    CRtcStreamFactory::Taps& m_taps;
    CTalkbackDecoder& m_talk;
    int m_channel;
    std::mutex m_mutex;
    FrameProc m_proc;
    bool m_talking = false;
};

} // namespace

CRtcStreamFactory::Taps::Taps(CLiveStream* stream, int channel, CStreamTap::Clock clock)
    : video(stream, channel, false, viewersPerShare(), true, clock),
      audio(stream, channel, true, viewersPerShare(), true, clock)
{
}

size_t CRtcStreamFactory::viewersPerShare()
{
    // A process share of 40 gives 40 viewers, one of 500 gives 100.
    return std::min(Corsa::CSendShares::peersPerShare(), rtcViewersPerShare);
}

CRtcStreamFactory::~CRtcStreamFactory() = default;

Component::IUnknown* CRtcStreamFactory::make(CLiveStream* live, int channel)
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto& taps = m_taps[live];
    // The first viewer of a stream creates the pair. It stays in the map when viewers leave, which
    // keeps the references held by components valid.
    if (!taps) taps = std::make_unique<Taps>(live, channel, m_clock);
    return new CRtcStream(live, *taps, m_talk, channel);
}

std::vector<CComponentTable::Entry> CRtcStreamFactory::registrations()
{
    return {{this, Ostrel::Flumen::IRtcStream::IFactory::iid()}};
}

} // namespace Host
