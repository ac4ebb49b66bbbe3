/*
 * Builds both ends of a media-session test and records what comes out. A CSourceFactory hands a
 * sending session fake sources loaded with clip frames, and its shared block lets the test follow
 * delivery from outside the source. The request from liveRequest goes to createMedia first,
 * configTrack then sets up a track, and readUntilSent drains the peer socket until the stream has
 * run dry. For the other direction, receivingSession creates and configures in one call. CObserver
 * and CFrameCollector record callbacks under a mutex, so a test can poll them while other threads
 * deliver.
 */
#pragma once
// A sending media session over an interleaved channel, fed by the fake
// source with the frames of a test clip.

#include "FakeSource.h"
#include "SessionTestSupport.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Corsa/SessionReports.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SessionTest {

class CObserver : public Corsa::IMediaEventObserver {
public:
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* p) override
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back("sdp" + std::to_string(type));
        // An event without a parameter leaves the text of an earlier one in place.
        if (p) lastText = p->text;
        return 0;
    }
    int onOtherEvent(int type, const Corsa::EventParameter* p) override
    {
        std::lock_guard<std::mutex> g(m);
        std::string e = "other";
        e += std::to_string(type);
        if (p) {
            // Type 3 with value 7 is recorded as "other3:7", and as "other3" when there is no
            // parameter.
            e += ':';
            e += std::to_string(p->value);
        }
        events.push_back(e);
        return 0;
    }
    std::vector<std::string> snapshot()
    {
        // Returns a copy, so the caller can walk the list without holding the lock.
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    bool has(const std::string& e)
    {
        // snapshot takes m itself, and std::mutex is not recursive, so has must not be called with
        // m held.
        auto s = snapshot();
        for (auto& x : s)
            if (x == e) return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> events;
    std::string lastText;
};

// Makes the fake sources a session asks for.
class CSourceFactory {
public:
    Corsa::ILiveStreamSource* make(const char* content)
    {
        // Recorded before the refusal check, so a test can see the requested name even when no
        // source is made.
        lastContent = content ? content : "";
        if (refuse) return nullptr;
        // Sources made by one factory report into the same shared block. The caller gets the raw
        // pointer and the factory keeps none.
        return new CFakeLiveSource(shared, frames, sdp, speed, loop, failInit);
    }
    CFakeLiveSource::Shared shared;
    std::vector<Corsa::CMediaFrame> frames;
    std::string sdp = "v=0\r\ns=fake\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n";
    double speed = 0;
    bool loop = false;
    bool refuse = false;
    bool failInit = false;
    std::string lastContent;
};

// The clip's frames (skips the test when the media are missing).
inline bool loadClip(const std::string& name, std::vector<Corsa::CMediaFrame>& frames, size_t max = SIZE_MAX)
{
    std::string path = TestSupport::testMediaFile(name);
    if (path.empty()) return false;
    std::string err;
    // The error text is dropped, so an unreadable clip looks the same to the caller as a missing
    // one.
    return TestSupport::readMediaFrames(path, frames, err, max);
}

// "config=" of the first AAC frame of the clip.
inline std::string aacConfigHex(const std::vector<Corsa::CMediaFrame>& frames, int& rate, int& channels)
{
    for (const auto& f : frames) {
        // Audio frames that cannot be unpacked or lack a valid ADTS header are passed over in
        // favour of the next one.
        if (f.getType() != 'A') continue;
        Corsa::PrivateFrameView view;
        if (Corsa::readPrivateFrame(f, view) != 0) continue;
        Corsa::AdtsHeader h;
        if (!Corsa::parseAdtsHeader(view.es.data, h)) continue;
        rate = h.config.sampleRate;
        channels = h.config.channels;
        auto asc = Corsa::makeAudioSpecificConfig(h.config);
        std::string hex;
        char b[3];
        for (auto c : asc) {
            // Two digits and the terminator fill b. The zero padding matters: byte 0x0a must give
            // "0a", or the digits after it would shift.
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        return hex;
    }
    // Without a usable AAC frame rate and channels are left untouched, so callers should
    // initialise them.
    return {};
}

inline Corsa::MediaCreateInfoRequest liveRequest(CSourceFactory& factory, const char* content)
{
    Corsa::MediaCreateInfoRequest req;
    req.kind = Corsa::MediaCreateInfoRequest::kindSend;
    req.content = content;
    // The request refers to the factory by address, so the factory has to outlive its use by the
    // session.
    req.liveCreate = Corsa::LiveSourceCreateProc(&CSourceFactory::make, &factory);
    return req;
}

inline int configTrack(Corsa::CMediaSession* s, int track, int form, int ch, bool rtcp = false)
{
    Corsa::MediaConfigInfoRequest req;
    req.track = track;
    req.direction = Corsa::MediaConfigInfoRequest::directionSend;
    req.ch1 = ch;
    req.ch2 = ch + 1;
    req.packetForm = form;
    req.rtcpEnable = rtcp ? 1 : 0;
    Corsa::MediaConfigInfoResponse resp;
    return s->configMedia(req, resp);
}

// Everything the peer reads until the source has delivered its last frame
// and the channel's queue is empty.
inline bool readUntilSent(SocketPair& pair, CSourceFactory& factory, Corsa::CTransportChannelInterleave* channel,
                          std::vector<uint8_t>& got, int timeoutMs = 30000)
{
    // The first read keeps the socket moving so that the sender does not stall on a full buffer.
    // The closing read must find 100 ms of silence; bytes it does find are still appended to got,
    // and the whole check runs again.
    return waitFor([&] {
        pair.read(got, 50);
        return factory.shared.finished.load() && channel->queuedBytes() == 0 && pair.read(got, 100) == 0;
    }, timeoutMs);
}

// A receiving session with one track (channels 2*track, 2*track + 1); null
// when the session refuses the set-up. options runs before the track is
// configured (options the track reads then).
inline Corsa::CMediaSession* receivingSession(Corsa::IMediaEventObserver& observer, int track, int form,
                                             const std::string& sdp,
                                             const Corsa::TransformatCreateProc& proc = Corsa::TransformatCreateProc(),
                                             bool rtcp = false,
                                             const std::function<void(Corsa::CMediaSession*)>& options = {})
{
    Corsa::CMediaSession* s = Corsa::CMediaSession::create(&observer);
    if (options) options(s);
    Corsa::MediaCreateInfoRequest create;
    create.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    create.content = "in";
    Corsa::MediaConfigInfoRequest req;
    req.track = track;
    req.direction = Corsa::MediaConfigInfoRequest::directionReceive;
    req.ch1 = 2 * track;
    req.ch2 = 2 * track + 1;
    req.packetForm = form;
    req.recvTransformat = proc;
    req.rtcpEnable = rtcp ? 1 : 0;
    req.sdp.text = sdp;
    Corsa::MediaConfigInfoResponse resp;
    // configMedia is not tried after a failed createMedia. On either failure the session is
    // destroyed here; otherwise the caller has to destroy it.
    if (s->createMedia(create) != 0 || s->configMedia(req, resp) != 0) {
        Corsa::CMediaSession::destroy(s);
        return nullptr;
    }
    return s;
}

// What the attached procedures got, in order.
class CFrameCollector {
public:
    void onFrame(int track, Corsa::CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        frames.emplace_back(track, f);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return frames.size();
    }
    size_t videoCount()
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& [track, f] : frames) n += Corsa::FrameType::isVideo(f.getType());
        return n;
    }
    // Binds this object's address, so the collector must stay in place while frames can still
    // arrive.
    Corsa::MediaFrameProc proc() { return Corsa::MediaFrameProc(&CFrameCollector::onFrame, this); }
    std::mutex m;
    std::vector<std::pair<int, Corsa::CMediaFrame>> frames;
};

} // namespace SessionTest
