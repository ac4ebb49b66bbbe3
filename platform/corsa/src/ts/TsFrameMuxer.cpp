/*
 * Converts media frames into transport stream chunks: readPrivateFrame exposes the elementary
 * data, m_mux writes it as packets into m_out, and putFrame cuts that into new media frames,
 * wrapped for HTTP chunked transfer if m_http is set. Stream changes are picked up from the frames
 * themselves.
 */
#include "Corsa/Ts/TsFrameMuxer.h"

#include "Corsa/Ts/PrivateFrameBridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Corsa {

int CTsFrameMuxer::setStreams(EsCodec video, EsCodec audio) { return m_mux.setStreams(video, audio); }

int CTsFrameMuxer::setPacketSize(size_t maxBytes)
{
    if (maxBytes == 0)
        return -1;
    // Rounded down to whole packets: 1400 gives 7 * 188 = 1316. Below 188 it is still one packet.
    m_chunk = CTsMuxer::chunkSizeFor(maxBytes);
    return 0;
}

int CTsFrameMuxer::putFrame(const CMediaFrame& frame, std::vector<CMediaFrame>& chunks)
{
    PrivateFrameView view;
    const int r = readPrivateFrame(frame, view);
    // A positive result means there is nothing to mux, which is not an error.
    if (r != 0)
        return r > 0 ? 0 : -1;
    const bool video = isVideoCodec(view.es.codec);
    Format& seen = video ? m_video : m_audio;
    const Format now{view.encodeType, view.width, view.height};
    // The first frame of a kind is no change. Video size is compared on key frames only.
    const bool changed = seen.encodeType >= 0 &&
                         (now.encodeType != seen.encodeType || (video && view.es.key && (now.width != seen.width ||
                                                                                          now.height != seen.height)));
    if (!video || view.es.key || seen.encodeType < 0 || now.encodeType != seen.encodeType)
        seen = now;
    // A stream the program does not have yet (or a new codec) rewrites PAT/PMT.
    const EsCodec haveVideo = m_mux.videoCodec(), haveAudio = m_mux.audioCodec();
    // Pass the other codec along unchanged, or its stream would vanish from the program.
    if ((video ? haveVideo : haveAudio) != view.es.codec &&
        m_mux.setStreams(video ? view.es.codec : haveVideo, video ? haveAudio : view.es.codec) < 0)
        return -1;

    m_out.clear();
    if (m_mux.writeFrame(view.es, m_out) < 0)
        return -1;
    const bool newFormat = changed || frame.getNewFormat() != newFormatNone;
    for (size_t at = 0; at < m_out.size(); at += m_chunk) {
        const size_t n = std::min(m_chunk, m_out.size() - at);
        char head[16];
        const int headLen = m_http ? std::snprintf(head, sizeof head, "%zx\r\n", n) : 0;
        // For HTTP, 1316 bytes become "524\r\n", the data and "\r\n": 1323 in all.
        const size_t size = n + size_t(headLen) + (m_http ? 2 : 0);
        CMediaFrame chunk(size);
        if (!chunk.valid())
            return -1;
        if (m_http)
            chunk.append(head, size_t(headLen));
        chunk.append(m_out.data() + at, n);
        if (m_http)
            chunk.append("\r\n", 2);
        chunk.copyAttributes(frame);
        const bool first = at == 0;
        // Only the first chunk may carry the slice start and format flag, so these are set after
        // the attributes are copied.
        chunk.setSlice(first && frame.getSlice() == sliceFirst ? sliceFirst : sliceNone,
                       first ? frame.getSliceInfo() : nullptr);
        chunk.setNewFormat(first && newFormat ? 1 : 0);
        chunks.push_back(chunk);
    }
    return 0;
}

}  // namespace Corsa
