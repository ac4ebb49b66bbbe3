#pragma once
// The host component behind the library's WebRTC sessions
// ("Flumen::RtcStream"): the live frames of the channel a stream URL names,
// and the talk audio a browser sends back, which goes to the talkback decoder.

#include "components/ComponentTable.h"
#include "components/Encoders.h"
#include "components/LiveComponentFactory.h"
#include "components/MediaInputs.h"
#include "components/sources/TalkbackDecoder.h"

#include <Flumen/IRtcStream.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// "live/ch<N>_<stream>" (with or without a leading "/", any query or
// "&&" suffix after it) names channel N (from 1); false otherwise.
bool parseRtcStreamUrl(const std::string& url, int& channel, int& stream);

// A WebRTC viewer costs a sender several times an RTSP one (every packet
// protected for it alone): a share of the hand-out holds fewer of them.
inline constexpr size_t rtcViewersPerShare = 100;

class CRtcStreamFactory : public TLiveComponentFactory<Ostrel::Flumen::IRtcStream> {
public:
    // clock: what the taps time a hand-out by (tests stand in their own).
    CRtcStreamFactory(IMediaInputs& inputs, CTalkbackDecoder& talk, CStreamTap::Clock clock = &CStreamTap::steadyMs)
        : TLiveComponentFactory(inputs, parseRtcStreamUrl), m_talk(talk), m_clock(clock) {}
    ~CRtcStreamFactory() override;
    // One pair per live stream, shared by all its viewers and kept while
    // the factory lives: a viewer's frames come from the video tap, its
    // audio from the audio one, each spread over the sender threads.
    struct Taps {
        Taps(CLiveStream* stream, int channel, CStreamTap::Clock clock);
        CStreamTap video;
        CStreamTap audio;
    };
    // Viewers per share of a hand-out: rtcViewersPerShare, or fewer when
    // the process's share is smaller (FLUMEN_FANOUT_SHARE).
    static size_t viewersPerShare();
    std::vector<CComponentTable::Entry> registrations();

private:
    Component::IUnknown* make(CLiveStream* stream, int channel) override;

    CTalkbackDecoder& m_talk;
    const CStreamTap::Clock m_clock;
    std::mutex m_mutex;
    std::map<CLiveStream*, std::unique_ptr<Taps>> m_taps;
};

} // namespace Host
