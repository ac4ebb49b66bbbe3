#pragma once

#include "Corsa/ITransformat.h"
#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"
#include "Fundus/Mutex.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

// One side (in or out) of a relay link: builds the SDP from the host's media
// entries, makes the platform converter for the side's pair of stream
// formats and passes packets through it. For incoming RTP it picks the
// media index by payload type (and SSRC where video streams share one),
// and it can pin the media indexes of incoming video channels.
class FLUMEN_INTERNAL CMediaTransformat {
public:
    // Parameter record types of the converter.
    static constexpr int parameterDescribed = 2;
    static constexpr int parameterDefault = 3;
    static constexpr int parameterFromPackets = 5;
    static constexpr int parameterRelay = 7;

    CMediaTransformat();
    ~CMediaTransformat();
    CMediaTransformat(const CMediaTransformat&) = delete;
    CMediaTransformat& operator=(const CMediaTransformat&) = delete;

    // Holds the converter's lock across the packets of one read, so a
    // caller cutting many packets out of one buffer pays for it once. Any
    // other put on this object waits until the batch ends.
    class FLUMEN_INTERNAL Batch {
    public:
        explicit Batch(CMediaTransformat& owner) : m_owner(owner), m_guard(owner.m_mutex) {}
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // As CMediaTransformat::putPacket, under the batch's lock.
        int putPacket(int& mediaIndex, Corsa::CMediaFrame& packet) { return m_owner.putLocked(mediaIndex, packet); }

    private:
        CMediaTransformat& m_owner;
        Fundus::CGuard m_guard;
    };

    int configMedia(const MediaConfig* config, unsigned num);
    // Corsa::ITransformat::PutResult. mediaIndex may be rewritten by the picker.
    int putPacket(int& mediaIndex, Corsa::CMediaFrame& packet);
    // 0 a frame; mediaIndex is the frame's (possibly pinned) index.
    int getPacket(int& mediaIndex, Corsa::CMediaFrame& out);
    int getFrameInfo(Corsa::CMediaFrame& frame, void* info);
    int setTrack2Channel(int track, int channel);
    int setParameterMode(int mode);

    int srcType() const { return m_srcType; }
    int dstType() const { return m_dstType; }
    bool hasConverter() const { return m_transformat != nullptr; }

private:
    struct PtEntry {
        int mediaType = 0;
        int mediaIndex = -1;
        std::map<int, int64_t> ssrcs; // media index -> SSRC, -1 not yet seen
    };

    int creatTransformat(const std::string& sdp, const RtpPackConfig* rtp, const JTPackConfig* jt, bool described);
    int putLocked(int& mediaIndex, Corsa::CMediaFrame& packet);
    bool pickIndex(const Corsa::CMediaFrame& packet, int& mediaIndex);
    void setConverterOptions(const RtpPackConfig& rtp, const std::string& sdp);

    int m_srcType = RelayFormat::unframed;
    int m_dstType = RelayFormat::unframed;
    Corsa::ITransformat* m_transformat = nullptr;
    Fundus::CMutex m_mutex;
    int m_parameterMode = parameterDefault;
    std::map<int, PtEntry> m_picker;
    bool m_pickerOn = false;
    std::map<int, int> m_fixed; // media index -> source index, -1 unseen
    bool m_fixedOn = false;
};

} // namespace Ostrel::Flumen
