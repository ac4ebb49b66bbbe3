/*
 * Checks private frames and turns them back into elementary frames. parse() fills a view that
 * points into the caller's bytes and keeps no stream state beyond the error text. toElementary()
 * builds on it, copies the payload and carries the clock on through unwrap(). That clock moves on
 * accepted frames alone, so the frames of a stream must come in order, and reset() has to stand
 * between two streams.
 */
#include "media/PrivateFrameParser.h"

#include "media/PrivateFrameMaker.h"

#include <Corsa/OXFrame.h>

namespace Host {

// Returns -1 so that parse() can report and leave in one statement.
int CPrivateFrameParser::fail(const char* text)
{
    m_error = text;
    return -1;
}

void CPrivateFrameParser::reset()
{
    m_error.clear();
    for (int i = 0; i < 2; ++i) {
        m_started[i] = false;
        m_last[i] = 0;
        m_clockMs[i] = 0;
    }
}

int CPrivateFrameParser::parse(const uint8_t* data, size_t size, PrivateFrameView& view)
{
    using namespace Corsa;
    if (!data || size > UINT32_MAX || COXFrame::CheckFrameHeadFlag(data, static_cast<uint32_t>(size), true) != 0)
        return fail("not a private frame header");
    OXFrameHeader header;
    if (COXFrame::ReadHeader(data, size, header) != 0)
        return fail("not a private frame header");
    // The buffer must hold exactly one frame; bytes after it are refused too.
    if (header.totalLength != size)
        return fail("frame length differs from the bytes held");
    // Without this check the unsigned subtraction for payloadSize below could wrap to a huge
    // value.
    if (header.headerLength() + OXLayout::trailerSize > size)
        return fail("frame too short for its extension and trailer");

    // From here on a failure leaves the view partly filled, so it counts only when parse() returns
    // 0.
    view = PrivateFrameView();
    view.type = header.type;
    view.sequence = header.sequence;
    view.msCounter = header.msCounter;
    view.dateTime = header.dateTime;
    view.payload = data + header.headerLength();
    view.payloadSize = size - header.headerLength() - OXLayout::trailerSize;

    const uint8_t* ext = data + OXLayout::headerSize;
    int extLength = header.extLength;
    if (OXLayout::isVideoType(header.type)) {
        view.key = header.type == OXLayout::typeKeyVideo || header.type == OXLayout::typeKeyVideoAlt;
        PVVideoInfo info;
        if (COXFrame::get_frame_video_info(data, static_cast<uint32_t>(size), info) != 0)
            return fail("video frame without a video format record");
        view.codec = codecOfPrivateEncodeType(info.encodeType);
        view.video.codec = view.codec;
        view.video.width = info.width;
        view.video.height = info.height;
        view.video.frameRate = info.frameRate;
        view.video.gop = info.gop;
        if (!isVideoCodec(view.codec))
            return fail("video encode type the host does not carry");
    } else if (header.type == OXLayout::typeAudio) {
        view.key = true;
        int at = FindExtFlagLocate(ext, extLength, OXLayout::extAudioFormat);
        // The whole record has to lie within the extension before its channel, codec and rate
        // bytes are read.
        if (at < 0 || at + static_cast<int>(OXLayout::audioFormatSize) > extLength)
            return fail("audio frame without an audio format record");
        view.codec = codecOfPrivateEncodeType(ext[at + 2]);
        view.audio.codec = view.codec;
        view.audio.channels = ext[at + 1];
        view.audio.sampleRate = freqcode2freq(ext[at + 3]);
        if (!isAudioCodec(view.codec))
            return fail("audio encode type the host does not carry");
    } else {
        return fail("neither a video nor an audio frame");
    }
    if (view.payloadSize == 0)
        return fail("empty payload");
    m_error.clear();
    return 0;
}

int64_t CPrivateFrameParser::unwrap(bool video, uint16_t counter)
{
    int kind = video ? 0 : 1;
    if (!m_started[kind]) {
        m_started[kind] = true;
        // The first counter is taken as it is, so a stream's clock starts somewhere from 0 to
        // 65535 ms.
        m_clockMs[kind] = counter;
    } else {
        // The cast takes the difference modulo 65536: from 65530 to 4 it gives 10 ms, where plain
        // int arithmetic would give -65526.
        m_clockMs[kind] += static_cast<uint16_t>(counter - m_last[kind]);
    }
    m_last[kind] = counter;
    return m_clockMs[kind];
}

int CPrivateFrameParser::toElementary(const uint8_t* data, size_t size, ElementaryFrame& frame)
{
    PrivateFrameView view;
    if (parse(data, size, view) != 0)
        return -1;
    frame = ElementaryFrame();
    frame.codec = view.codec;
    frame.key = view.key;
    // The frame carries one clock, so decoding time equals presentation time.
    frame.ptsUs = frame.dtsUs = unwrap(isVideoCodec(view.codec), view.msCounter) * 1000;
    frame.data.assign(view.payload, view.payload + view.payloadSize);
    return 0;
}

} // namespace Host
