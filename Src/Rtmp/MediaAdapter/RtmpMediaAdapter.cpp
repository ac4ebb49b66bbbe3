/*
 * Filters RTMP packets one at a time: put decides by data type and by the medium's state whether a
 * packet goes on, and get hands out the one it kept. Audio and video have separate states but
 * share the single pending slot, so each successful put should be followed by get before the next.
 * A return of 1 means that a packet is waiting, while -1 covers both bad input and packets dropped
 * on purpose.
 */
#include "Rtmp/MediaAdapter/RtmpMediaAdapter.h"

#include "FlumenLog.h"
#include "Rtmp/Transformat/Frame2Rtmp.h"

#include <cstring>

namespace Ostrel::Flumen {

CRtmpMediaAdapter::CRtmpMediaAdapter() { FLUMEN_LOG(logInfo, "[%p], CrtmpMediaAdapter create ! \n", static_cast<void*>(this)); }

CRtmpMediaAdapter::~CRtmpMediaAdapter()
{
    FLUMEN_LOG(logInfo, "[%p], CRtmpMediaAdapter destroy ! \n", static_cast<void*>(this));
}

void CRtmpMediaAdapter::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], destroy rtmpMediaAdapter..\n", static_cast<void*>(this));
    delete this;
}

int CRtmpMediaAdapter::setParameter(Corsa::IMediaAdapterParameter*) { return 0; }

// The result is a bit mask indexed by data type. Only streaming qualifies, because put then
// forwards media as it came and keeps the state.
uint32_t CRtmpMediaAdapter::passesUnchanged(bool video) const
{
    return (video ? m_videoState : m_audioState) == RtmpAdapterState::streaming ? 1u << RtmpDataType::media : 0;
}

int CRtmpMediaAdapter::put(int index, Corsa::CMediaFrame& frame)
{
    // The index is only range-checked; the frame's own type selects the medium.
    if (!frame.valid() || !frame.getBuffer() || index < 0 || index >= 8) {
        FLUMEN_LOG(logError, "[%p], inData invalid  failed or  meidaIndex: %d is invalid !\n", static_cast<void*>(this),
                   index);
        return -1;
    }
    const int type = frame.getType();
    uint32_t& state = Corsa::FrameType::isVideo(type) ? m_videoState : m_audioState;
    const int dataType = frame.getDataType();
    if (dataType == RtmpDataType::sequenceHeader) {
        if (state == RtmpAdapterState::idle) {
            state = RtmpAdapterState::headerPassed;
            m_pending = frame;
            return 1;
        }
        // The header is dropped, and the state makes the next media packet take the shortening
        // branch below. A header met in headerPassed or shorten falls through to the final error
        // with the state unchanged.
        if (state == RtmpAdapterState::streaming) {
            state = RtmpAdapterState::shorten;
            FLUMEN_LOG(logDebug, "[%p], useless frame \n", static_cast<void*>(this));
            return -1;
        }
    } else if (dataType == RtmpDataType::media) {
        switch (state) {
        case RtmpAdapterState::idle:
            FLUMEN_LOG(logDebug, "[%p], useless frame \n", static_cast<void*>(this));
            return -1;
        case RtmpAdapterState::headerPassed:
        case RtmpAdapterState::streaming:
            state = RtmpAdapterState::streaming;
            m_pending = frame;
            return 1;
        // Reached in the shorten state.
        default: {
            state = RtmpAdapterState::streaming;
            const uint8_t* in = frame.getBuffer();
            const size_t size = frame.size();
            // The rewrite needs a format-0 header (top two bits zero) and at least one byte after
            // its 12.
            if ((in[0] & 0xC0) != 0 || size <= format0HeaderSize) {
                FLUMEN_LOG(logError, "[%p], inData.size():%d less RTMP_CHUNK_HEAD_TYPE_0_SIZE !\n",
                           static_cast<void*>(this), static_cast<int>(size));
                return -1;
            }
            Corsa::CMediaFrame shorter(size - 4);
            if (!shorter.valid() || !shorter.setSize(size - 4)) {
                FLUMEN_LOG(logError, "[%p], m_frame alloc failed!\n", static_cast<void*>(this));
                return -1;
            }
            shorter.copyAttributes(frame);
            uint8_t* out = shorter.getBuffer();
            // Bytes 0 to 7 hold a one-byte basic header, timestamp, length and type; bytes 8 to
            // 11, the stream id, are left out because format 1 reuses the previous one. A 100-byte
            // packet becomes 96: 8 of header and 88 of payload. Setting 0x40 turns format bits 00
            // into 01.
            std::memcpy(out, in, 8);
            out[0] |= 0x40;
            std::memcpy(out + 8, in + 12, size - 12);
            m_pending = shorter;
            return 1;
        }
        }
    }
    FLUMEN_LOG(logError, "[%p], invalid state:%d, frameType:%#x \n", static_cast<void*>(this),
               static_cast<int>(state), type);
    return -1;
}

int CRtmpMediaAdapter::get(int, Corsa::CMediaFrame& out)
{
    if (!m_pending.valid())
        return -1;
    out = m_pending;
    // Empties the slot, so a second get without a new put returns -1.
    m_pending.reset();
    return 1;
}

} // namespace Ostrel::Flumen
