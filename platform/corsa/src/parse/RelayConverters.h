#pragma once
// The relay converters of the stream-parse factory: private frames to a
// packet form (0 -> 2, 4, 6, 7, 16, 18, 99) and back (2, 4, 16, 18, 99 -> 0).
//
// Sending side in relay mode (parameter type 7): one output frame per input
// frame, holding every packet of it already framed for a stream socket
// ('$' channel length for 2 and 4, a 16-bit length for 18 or with
// "tcpHeadParam" 2, as they are for 6, 7 and 16); the frame carries an empty
// side header so the transport channel sends the bytes unchanged. Other
// parameter types give one output frame per packet (for 0 -> 2 the plain
// per-track RTP converter).
//
// Receiving side: one receiver per track (per link for the program forms
// 4 and 16); each output frame's channel attribute holds its media index
// (0 video, 1 audio for the program forms, else the packet's track).
// putPacket answers 1 only while frames wait for getPacket, 0 for a packet
// taken that completed none.

#include "Corsa/ITransformat.h"
#include "PrivateToRtp.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Corsa::Detail {

class CFramePacker;
class CTrackReceiver;

class CPrivateToForm : public ITransformat {
public:
    explicit CPrivateToForm(int form);
    ~CPrivateToForm() override;
    int setParameter(const TransformatParameterEx* param) override;
    int putPacket(int track, CMediaFrame& frame) override;
    int getPacket(int track, CMediaFrame& out) override;
    int setTrack2Channel(int track, uint8_t channel) override;
    int setOption(const char* name, const void* value, int len) override;
    void destroy() override { delete this; }

private:
    CFramePacker* packerFor(int track);
    bool programForm() const;
    bool rtpForm() const;
    // Bytes in front of each packet: a 16-bit length, '$' channel length, or none.
    size_t framingSize() const;
    bool appendFramed(const uint8_t* pkt, uint32_t size, int channel, CMediaFrame& out) const;

    int m_form;
    int m_type = 3;
    bool m_lengthPrefix = false;
    int m_maxPacket = 1456;
    uint32_t m_ssrc = 0;
    uint8_t m_jttChannel = 1;
    uint8_t m_jttSim[6] = {};
    std::map<int, int> m_payloadTypes;
    std::map<int, uint8_t> m_channels;
    std::map<int, std::unique_ptr<CFramePacker>> m_packers;
    std::deque<CMediaFrame> m_out;
    CPrivateToRtp m_plain; // 0 -> 2 outside relay mode
};

class CFormToPrivate : public ITransformat {
public:
    explicit CFormToPrivate(int form);
    ~CFormToPrivate() override;
    int setParameter(const TransformatParameterEx* param) override;
    int putPacket(int track, CMediaFrame& frame) override;
    int getPacket(int track, CMediaFrame& out) override;
    int setTrack2Channel(int track, uint8_t channel) override { return 0; }
    int setOption(const char* name, const void* value, int len) override;
    void destroy() override { delete this; }

    // Frames waiting at most; older ones go when a reader falls behind.
    static constexpr size_t maxQueued = 256;

private:
    CTrackReceiver* receiverFor(int track);

    int m_form;
    // The description, parsed when it is set rather than once per receiver.
    std::unique_ptr<CSdpParser> m_sdp;
    bool m_keepDamaged = false;
    std::map<int, std::unique_ptr<CTrackReceiver>> m_receivers;
    // The receiver of the last packet: packets of one track come in runs.
    CTrackReceiver* m_last = nullptr;
    int m_lastTrack = -1;
    // What the frames of the packet being put are delivered with.
    std::function<void(CMediaFrame&)> m_deliver;
    int m_putTrack = 0;
    bool m_putProgram = false;
    std::deque<CMediaFrame> m_out;
};

// 0 -> 99 and 99 -> 0: the bytes go as they came.
class CPassThrough : public ITransformat {
public:
    explicit CPassThrough(bool toStream) : m_toStream(toStream) {}
    int setParameter(const TransformatParameterEx*) override { return 0; }
    int putPacket(int track, CMediaFrame& frame) override;
    int getPacket(int track, CMediaFrame& out) override;
    int setTrack2Channel(int, uint8_t) override { return 0; }
    int setOption(const char*, const void*, int) override { return 0; }
    void destroy() override { delete this; }

private:
    bool m_toStream;
    std::deque<CMediaFrame> m_out;
};

} // namespace Corsa::Detail
