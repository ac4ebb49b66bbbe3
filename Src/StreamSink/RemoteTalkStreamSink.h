/*
 * Declares the talk sink that wraps a media sink component and passes frames on to it once init()
 * has succeeded.
 */
#pragma once

#include "Component/ComPtr.h"
#include "StreamSink/TalkStreamSinkBase.h"

namespace Ostrel::Flumen {

// Talkback audio to a remote device through the host's "Flumen::MediaSink".
class FLUMEN_INTERNAL CRemoteOnvifTalkStreamSink : public COnvifTalkStreamSinkBase {
public:
    static CRemoteOnvifTalkStreamSink* create(const char* content);

    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    void destroy() override;
    void initTalkSdp(Corsa::CSdpParser& sdp) override;

private:
    // Private like the destructor, so instances come from create() and end through destroy(),
    // which deletes the object.
    explicit CRemoteOnvifTalkStreamSink(const char* content);
    ~CRemoteOnvifTalkStreamSink() override;

    Component::TComPtr<IMediaSink> m_sink;
    Corsa::SourceEventProc m_proc;
    bool m_started = false;
};

} // namespace Ostrel::Flumen
