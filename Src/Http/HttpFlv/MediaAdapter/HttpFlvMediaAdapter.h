#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// What the HTTP-FLV session configures the adapter with: the SDP (with the
// rest of the SDP event record) and whether the connection is WebSocket.
class FLUMEN_INTERNAL CHttpFlvMediaAdapterParameter : public Corsa::IMediaAdapterParameter {
public:
    CHttpFlvMediaAdapterParameter(const Corsa::TransformatParameterEx& sdp, bool webSocket)
        : Corsa::IMediaAdapterParameter(sdp.type), m_sdp(sdp.text), m_record(sdp), m_webSocket(webSocket ? 1 : 0)
    {
    }
    const std::string& sdp() const { return m_sdp; }
    bool webSocket() const { return m_webSocket != 0; }

private:
    std::string m_sdp;
    Corsa::TransformatParameterEx m_record;
    uint8_t m_webSocket;
};

// Makes the bare tags of the FLV transformat a playable FLV stream: file
// header, "onMetaData" and the video sequence header before the first key
// frame, the AAC sequence header before the first audio frame; nothing
// before the first key frame when the stream has video. On WebSocket every
// buffer leaves as one binary frame. One connection, one media-session
// thread (put, then get).
class FLUMEN_INTERNAL CHttpFlvMediaAdapter : public Corsa::IMediaAdapter, public Corsa::IMediaAdapterPassing {
public:
    static constexpr uint32_t setCapacity = 512;
    static constexpr uint32_t scriptCapacity = 512;
    static constexpr uint32_t startCapacity = 1024;

    CHttpFlvMediaAdapter();
    ~CHttpFlvMediaAdapter() override;

    int setParameter(Corsa::IMediaAdapterParameter* param) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    int get(int mediaIndex, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }
    // Every tag of a medium whose start is out, over plain HTTP (a
    // WebSocket frame head is made per tag).
    uint32_t passesUnchanged(bool video) const override;

    // The stream's start (file header, "onMetaData", the sequence headers)
    // in one buffer, for the session to send right behind its reply: a
    // player gets its first bytes without waiting for a key frame. Over
    // WebSocket it is one binary frame. The tags that follow carry no start
    // of their own; on failure nothing changes and the first frames carry it.
    int takeStartData(Corsa::CMediaFrame& out);

    // Start data written into buf (room in length, bytes written out).
    int GetVideoStartData(uint8_t* buf, uint32_t& length);
    int GetAudioStartData(uint8_t* buf, uint32_t& length);
    int InitFlvMetaTag();

private:
    struct ParameterSet {
        uint8_t bytes[setCapacity] = {};
        uint32_t length = 0;
    };

    void writeFileHeader();
    int takeStart(const uint8_t* start, uint32_t startLen, Corsa::CMediaFrame& frame);

    uint8_t m_fileHeader[9] = {};
    uint8_t m_scriptTagHeader[11] = {};
    uint8_t m_scriptBody[scriptCapacity] = {};
    uint32_t m_scriptLen = 0;
    uint8_t m_videoTagHeader[11] = {};
    uint8_t m_audioTagHeader[11] = {};

    bool m_hasVideo = false;
    ParameterSet m_sps;
    ParameterSet m_pps;
    ParameterSet m_vps;
    uint32_t m_frameRate = 0;
    uint32_t m_videoType = Corsa::sdpVideoNone;
    bool m_hasAudio = false;
    uint32_t m_audiosample = 0;
    uint32_t m_audioenc = Corsa::sdpAudioNone;

    bool m_videoStartSent = false;
    bool m_audioStartSent = false;
    bool m_keyFrameSeen = false;
    Corsa::CMediaFrame m_frame;
    bool m_webSocket = false;
};

} // namespace Ostrel::Flumen
