#include "Rtsp/OXTransformat.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr size_t plainHeaderSize = 6;
constexpr size_t extHeaderSize = 16;

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t getLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The media frame type of header bytes 4 and 5; `unchanged` where the
// private format has no mapping. A row with anySubType matches every
// sub-type of its type not matched by an earlier row.
constexpr int anySubType = -1;
struct FrameTypeRow {
    uint8_t type;
    int subType;
    int frameType;
};
const FrameTypeRow frameTypeRows[] = {
    {Corsa::OXLayout::typeAudio, anySubType, Corsa::FrameType::audio},
    {Corsa::OXLayout::typePVideo, Corsa::OXLayout::subTypeKeyInfo, Corsa::FrameType::pAlt2},
    {Corsa::OXLayout::typePVideo, Corsa::OXLayout::subTypeKeyInfoAlt, Corsa::FrameType::keyAlt4},
    {Corsa::OXLayout::typePVideo, anySubType, Corsa::FrameType::videoP},
    {Corsa::OXLayout::typeKeyVideo, Corsa::OXLayout::subTypeKeyInfo, Corsa::FrameType::keyAlt1},
    {Corsa::OXLayout::typeKeyVideo, anySubType, Corsa::FrameType::videoI},
    {Corsa::OXLayout::typeBVideo, anySubType, Corsa::FrameType::videoB},
    {Corsa::OXLayout::typeKeyVideoAlt, anySubType, Corsa::FrameType::videoI},
    {Corsa::OXLayout::typeAssist, 0, Corsa::FrameType::assistM},
    {Corsa::OXLayout::typeAssist, 5, Corsa::FrameType::assistX},
    {Corsa::OXLayout::typeAssist, 6, Corsa::FrameType::assistW},
    {Corsa::OXLayout::typeAssist, 9, Corsa::FrameType::assistD},
    {Corsa::OXLayout::typeAssist, 28, Corsa::FrameType::assistL},
};

int frameTypeOf(uint8_t type, uint8_t subType, int unchanged)
{
    for (const FrameTypeRow& row : frameTypeRows) {
        if (row.type == type && (row.subType == anySubType || row.subType == subType))
            return row.frameType;
    }
    return unchanged;
}

} // namespace

COXTransformat::COXTransformat(int sourceType, int destinationType)
    : m_sourceType(sourceType), m_destinationType(destinationType)
{
    memset(m_pts, 0, sizeof(m_pts));
    memset(m_lastStamp, 0, sizeof(m_lastStamp));
    FLUMEN_LOG(logDebug, "[%p], CPVTransformat create! src_type:%d >> dst_type:%d\n", static_cast<void*>(this),
               sourceType, destinationType);
}

COXTransformat::~COXTransformat() = default;

bool COXTransformat::toPrivateStream() const
{
    return m_sourceType == Corsa::formPrivateFrame &&
           (m_destinationType == Corsa::formPrivateInterleaved || m_destinationType == Corsa::formXPrivate);
}

int COXTransformat::setParameter(const Corsa::TransformatParameterEx* param)
{
    if (!param)
        return 0;
    Corsa::CSdpParser parser;
    if (parser.attach(param->text.c_str(), static_cast<int>(param->text.size())) != 0) {
        FLUMEN_LOG(logInfo, "[%p], attach sdp failed, sdp len=%u\n", static_cast<void*>(this),
                   static_cast<unsigned>(param->text.size()));
        return 0;
    }
    Corsa::CSdpHelper helper(parser);
    int total = helper.getMediaTotal();
    for (int i = 0; i < total; ++i) {
        int attr = helper.getSendRecvAttr(i);
        int track;
        if (param->type == Corsa::paramSdpIndexTracks) {
            track = i;
        } else if (param->type == Corsa::paramSdpDirectedUrlTracks) {
            if (attr != Corsa::sdpSendOnly && attr != Corsa::sdpRecvOnly)
                continue;
            track = Corsa::CSdpParser::getTrackIdByURL(parser.getMediaURLByIndex(i));
        } else if (param->type == Corsa::paramSdpUrlTracks) {
            track = Corsa::CSdpParser::getTrackIdByURL(parser.getMediaURLByIndex(i));
        } else {
            continue;
        }
        if (track < 0 || track >= trackCount) {
            FLUMEN_LOG(logInfo, "[%p], track id error, trackid=%d \n", static_cast<void*>(this), track);
            continue;
        }
        int subType = helper.getEncSubType(i);
        if (subType == Corsa::sdpEncAssist)
            m_firstAuxTrack = track;
        else if (subType == Corsa::sdpEncMetadata)
            m_secondAuxTrack = track;
    }
    return 0;
}

int COXTransformat::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (strcmp(name, "extHeader") == 0) {
        if (len != 4) {
            FLUMEN_LOG(logError, "[%p], invalid extHeader len:%d \n", static_cast<void*>(this), len);
            return -1;
        }
        int32_t flag;
        memcpy(&flag, value, sizeof(flag));
        m_extHeader = flag != 0;
        FLUMEN_LOG(logInfo, "[%p], set ext head flag: %d \n", static_cast<void*>(this), m_extHeader ? 1 : 0);
        return 0;
    }
    if (strcmp(name, "SupportRawTrans") == 0) {
        if (len < 1) {
            FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
            return -1;
        }
        m_rawTrans = *static_cast<const uint8_t*>(value);
        FLUMEN_LOG(logInfo, "[%p], set Support Raw Trans: %d \n", static_cast<void*>(this), m_rawTrans);
        return 0;
    }
    return 0;
}

int COXTransformat::putPacket(int track, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], frame is invalid\n", static_cast<void*>(this));
        return -1;
    }
    if (m_pendingFrame.valid())
        FLUMEN_LOG(logError, "[%p], frame has't been fetched yet, will be dropped\n", static_cast<void*>(this));
    return toPrivateStream() ? oxFrame2oxStream(track, frame) : oxStream2oxFrame(track, frame);
}

int COXTransformat::oxFrame2oxStream(int track, Corsa::CMediaFrame& frame)
{
    uint8_t channel = static_cast<uint8_t>(track * 2);
    bool extended = false;
    uint8_t kind = 0;
    uint32_t value = 0;
    if (m_destinationType == Corsa::formXPrivate && frame.getDataType() == Corsa::dataTypeNewFile) {
        extended = true;
        kind = 0;
        value = static_cast<uint32_t>(Corsa::dataTypeNewFile);
    } else if (m_destinationType == Corsa::formXPrivate && frame.getOperId() != 0) {
        extended = true;
        kind = 1;
        value = frame.getOperId();
    }
    size_t headerSize = extended ? extHeaderSize : plainHeaderSize;
    Stream::CMediaFrame header(headerSize);
    if (!header.valid() || !header.resize(headerSize)) {
        FLUMEN_LOG(logError, "[%p], frame is invalid, Packet Memory is unsufficient\n", static_cast<void*>(this));
        return -1;
    }
    uint8_t* p = header.getBuffer();
    p[0] = '$';
    if (extended) {
        p[1] = 0xFF;
        putBe32(p + 2, static_cast<uint32_t>(frame.size() + 10));
        p[6] = channel;
        p[7] = kind;
        putBe32(p + 8, 4);
        putBe32(p + 12, value);
    } else {
        p[1] = channel;
        putBe32(p + 2, static_cast<uint32_t>(frame.size()));
    }
    m_pendingHeader = header;
    m_pendingFrame = frame;
    return 1;
}

int COXTransformat::oxStream2oxFrame(int track, Corsa::CMediaFrame& frame)
{
    if (m_rawTrans) {
        m_pendingFrame = frame;
        return 1;
    }
    if (!frame.getBuffer() || frame.size() == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid\n", static_cast<void*>(this));
        return -1;
    }
    if (frame.getBuffer()[0] == '$')
        return 0;
    m_pendingFrame = frame;
    return 1;
}

int COXTransformat::getPacket(int track, Corsa::CMediaFrame& out)
{
    if (!m_pendingFrame.valid() || static_cast<unsigned>(track) >= static_cast<unsigned>(trackCount))
        return -1;
    if (m_extHeader) {
        out = m_pendingFrame;
        m_pendingFrame.reset();
        if (m_pendingHeader.valid()) {
            // The header rides beside the frame; the payload is not copied.
            out.setExtHead(m_pendingHeader);
            m_pendingHeader = Stream::CMediaFrame();
        }
    } else {
        if (m_pendingHeader.valid()) {
            size_t total = m_pendingHeader.size() + m_pendingFrame.size();
            Corsa::CMediaFrame joined(total);
            if (!joined.valid()) {
                FLUMEN_LOG(logError, "[%p], frame is invalid, Packet Memory is unsufficient\n",
                           static_cast<void*>(this));
                return -1;
            }
            joined.append(m_pendingHeader.getBuffer(), m_pendingHeader.size());
            joined.append(m_pendingFrame.getBuffer(), m_pendingFrame.size());
            out = joined;
            m_pendingHeader = Stream::CMediaFrame();
        } else {
            out = m_pendingFrame;
        }
        m_pendingFrame.reset();
    }
    if (toPrivateStream())
        return 0;
    return stamp(track, out);
}

int COXTransformat::stamp(int track, Corsa::CMediaFrame& out)
{
    const uint8_t* buf = out.getBuffer();
    if (!buf || out.size() == 0) {
        FLUMEN_LOG(logError, "[%p], frame invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (Corsa::COXFrame::CheckFrameHeadFlag(buf, static_cast<uint32_t>(out.size()), false) < 0 || m_rawTrans)
        return 0;
    uint8_t type = buf[Corsa::OXLayout::offType];
    uint8_t subType = buf[Corsa::OXLayout::offSubType];
    out.setType(frameTypeOf(type, subType, out.getType()));

    int slot = track;
    if (type == 0xF1)
        slot = subType == Corsa::OXLayout::assistOnvifMetadata ? m_secondAuxTrack : m_firstAuxTrack;
    if (slot < 0 || slot >= trackCount)
        slot = track;

    out.setSequence(static_cast<int32_t>(getLe32(buf + Corsa::OXLayout::offSequence)));
    uint32_t packed = getLe32(buf + Corsa::OXLayout::offDateTime);
    Fundus::CTime when(2000 + static_cast<int>((packed >> 26) & 0x3F), static_cast<int>((packed >> 22) & 0x0F),
                       static_cast<int>((packed >> 17) & 0x1F), static_cast<int>((packed >> 12) & 0x1F),
                       static_cast<int>((packed >> 6) & 0x3F), static_cast<int>(packed & 0x3F));
    uint64_t seconds = when.makeTime();
    uint16_t ms = static_cast<uint16_t>(buf[Corsa::OXLayout::offMsCounter] |
                                        (buf[Corsa::OXLayout::offMsCounter + 1] << 8));
    const int kind = type == Corsa::OXLayout::typeAudio ? 1 : 0;
    uint64_t& pts = m_pts[slot][kind];
    uint16_t& last = m_lastStamp[slot][kind];
    if (pts == 0) {
        pts = seconds * 1000 + ms;
    } else if (ms >= last) {
        pts += static_cast<uint64_t>(ms - last);
    } else {
        pts += static_cast<uint64_t>(ms - last + 65536);
    }
    last = ms;
    out.setPts(pts, 0);
    out.setUtc(static_cast<double>(seconds));
    return 0;
}

COX2RawTransformat::COX2RawTransformat(int sourceType, int destinationType)
    : m_sourceType(sourceType), m_destinationType(destinationType)
{
    FLUMEN_LOG(logDebug, "[%p], CFrame2RawTransformat create! src_type:%d >> dst_type:%d\n",
               static_cast<void*>(this), sourceType, destinationType);
}

COX2RawTransformat::~COX2RawTransformat() = default;

int COX2RawTransformat::putPacket(int track, Corsa::CMediaFrame& frame)
{
    const uint8_t* buf = frame.getBuffer();
    size_t size = frame.size();
    // A frame too short for its own header, extension and trailer has no
    // payload to hand on.
    if (!frame.valid() || !buf || size < Corsa::OXLayout::headerSize + Corsa::OXLayout::trailerSize) {
        FLUMEN_LOG(logError, "[%p], frame is invalid\n", static_cast<void*>(this));
        return -1;
    }
    size_t ext = buf[Corsa::OXLayout::offExtLength];
    size_t start = Corsa::OXLayout::headerSize + ext;
    if (size < start + Corsa::OXLayout::trailerSize) {
        FLUMEN_LOG(logError, "[%p], frame is invalid\n", static_cast<void*>(this));
        return -1;
    }
    size_t length = size - start - Corsa::OXLayout::trailerSize;
    Corsa::CMediaFrame raw(length);
    if (!raw.valid()) {
        FLUMEN_LOG(logError, "[%p], frame is invalid\n", static_cast<void*>(this));
        return -1;
    }
    raw.append(buf + start, length);
    raw.setLevel(frame.getLevel());
    raw.setType(frame.getType());
    m_pendingFrame = raw;
    return 1;
}

int COX2RawTransformat::getPacket(int track, Corsa::CMediaFrame& out)
{
    if (!m_pendingFrame.valid())
        return -1;
    out = m_pendingFrame;
    m_pendingFrame.reset();
    return 0;
}

} // namespace Ostrel::Flumen
