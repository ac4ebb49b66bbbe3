/*
 * Declares the talk sink that holds a share of the device's decoder from init() until stop() or
 * destroy().
 */
#pragma once

#include "Media/IDevAudioDec.h"
#include "StreamSink/TalkStreamSinkBase.h"

namespace Ostrel::Flumen {

// Talkback audio to the device's own audio decoder ("AudioDec").
class FLUMEN_INTERNAL CLocalOnvifTalkStreamSink : public COnvifTalkStreamSinkBase {
public:
    static CLocalOnvifTalkStreamSink* create(const char* content);

    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    void destroy() override;
    void initTalkSdp(Corsa::CSdpParser& sdp) override;
    int stop() override;

private:
    CLocalOnvifTalkStreamSink();
    ~CLocalOnvifTalkStreamSink() override;
    void onDecoderEvent(int, int) {}

    // Shared with other talks: give it back through releaseTalkDecoder() and do not delete it.
    // Null means no share is held.
    Media::IDevAudioDec* m_audioDec = nullptr;
    bool m_started = false;
    Corsa::SourceEventProc m_proc;
};

} // namespace Ostrel::Flumen
