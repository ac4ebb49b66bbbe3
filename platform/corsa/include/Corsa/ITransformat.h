#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/Reserved.h"
#include "Corsa/TransformatParameter.h"
#include "Memory/SharedPtr.h"

#include <cstdint>

namespace Corsa {

class IMediaAdapter;

// Option "CONTINUE" (value: a TransformatContinue): the converter goes on
// with a stream that another converter of the same kind began for the same
// peer. Nothing starts again (no sequence headers for a medium that has
// started) and each medium's next time counts from the time given for it.
inline constexpr const char* transformatOptionContinue = "CONTINUE";
struct TransformatContinue {
    uint64_t videoPts = 0; // the last video frame the peer was sent
    uint64_t audioPts = 0;
    uint8_t video = 0; // 1: video has started
    uint8_t audio = 0;
};
// Track description a transformat may answer; its layout belongs to the
// transformats that fill it.
struct TrackInfo;

// A converter between two packet forms (see PacketForm.h), one instance per
// track direction. The user calls setParameter with the SDP once before
// frames, then per input putPacket and, while it reports output, getPacket;
// destroy ends it. Calls on one object must not overlap.
//
// Operations are declared in their fixed slot order; operations a subclass
// does not override leave Fundus::errReserved and answer -1 / false.
class ITransformat {
public:
    virtual ~ITransformat() = default;
    virtual int setParameter(const TransformatParameterEx* param) { return Detail::reservedInt(); }
    // What putPacket answers.
    enum PutResult : int { putRefused = -1, putNothing = 0, putOutputPending = 1 };
    // PutResult: call getPacket while output is pending.
    virtual int putPacket(int track, CMediaFrame& frame) { return Detail::reservedInt(); }
    // 0 delivered into out, non-zero nothing (callers loop until non-zero).
    virtual int getPacket(int track, CMediaFrame& out) { return Detail::reservedInt(); }
    virtual int getTrackInfo(int track, TrackInfo& info) { return Detail::reservedInt(); }
    virtual int setTrack2Channel(int track, uint8_t channel) { return Detail::reservedInt(); }
    virtual void destroy() { delete this; }
    virtual int setTrackInfo(int track) { return Detail::reservedInt(); }
    virtual int setOption(const char* name, const void* value, int len) { return Detail::reservedInt(); }
    virtual int setMediaAdapter(Memory::TSharedPtr<IMediaAdapter> adapter) { return Detail::reservedInt(); }
    virtual void setFrameInfo(CMediaFrame& in, CMediaFrame& out) { Detail::reservedInt(); }
    virtual int getFrameInfo(CMediaFrame& frame, void* info, uint32_t len) { return Detail::reservedInt(); }
    virtual bool isCacheData(int& count) { return Detail::reservedBool(); }
    FUNDUS_RESERVED_SLOTS(20)
};

} // namespace Corsa
