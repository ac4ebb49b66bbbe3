#pragma once

#include "Corsa/ITransformat.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace Corsa::Detail {

// Private frames to RTP packets, one packetizer per track, chosen by the
// frame's codec with the payload type the SDP gives that track.
class CPrivateToRtp : public ITransformat {
public:
    int setParameter(const TransformatParameterEx* param) override;
    int putPacket(int track, CMediaFrame& frame) override;
    int getPacket(int track, CMediaFrame& out) override;
    int setTrack2Channel(int track, uint8_t channel) override;
    int setOption(const char* name, const void* value, int len) override;
    void destroy() override { delete this; }

    // Every packet of the frame, each behind its stream framing (a 16-bit
    // length, or '$' channel length), built straight into one frame:
    // 0 and out set, 1 for a frame without media, -1 for one that cannot
    // be carried.
    int packFramed(int track, const CMediaFrame& frame, bool lengthPrefix, uint8_t channel, CMediaFrame& out);

private:
    struct TrackSdp {
        int payloadType = -1;
        int clockRate = 0;
    };
    struct Track {
        std::unique_ptr<CRtpPacketizer> packetizer;
        int codec = -1;
        std::deque<CMediaFrame> packets;
        // The last framed frame handed on, shared with its reader: the next
        // one is built in it once the reader has let it go.
        CMediaFrame lastFramed;
    };

    bool preparePacketizer(int track, Track& t, int codec, const CMediaFrame& frame);

    std::map<int, TrackSdp> m_sdp;
    std::map<int, Track> m_tracks;
    std::map<int, uint8_t> m_channels;
    size_t m_maxPacket = 1456;
};

} // namespace Corsa::Detail
