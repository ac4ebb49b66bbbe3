#pragma once

#include "Corsa/MediaFrame.h"
#include "Rtsp/Client/ClientPushSourceBase.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StreamSource.h"

#include <cstdint>

namespace Ostrel::Flumen {

class CRtspClientSessionImpl;

// The stream source of a pushing (record mode) client session. The host
// hands in its first frames through InitSdp, which writes the SDP that the
// session announces; every later frame comes through put and goes to the
// session's media session with the media index of its kind.
//
// Owner: the client session (created by its push mode, deleted with it);
// destroy only stops the source, it never deletes it.
// Threads: put on the host's thread, init/start/stop/destroy on the media
// session's; one lock serialises them and the procedures run under it.
class FLUMEN_INTERNAL CClientPushStreamSource : public CClientSendSourceBase, public CStreamSource {
public:
    // Media indexes of the frames put in.
    static constexpr int maxMediaIndex = 7;

    // session: the client session it pushes for (only named in logs; may be null).
    explicit CClientPushStreamSource(CRtspClientSessionImpl* session = nullptr);
    ~CClientPushStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    void destroy() override;

    // One frame from the host; 0 (also when the source is not started), -1
    // for a frame that is not a whole private frame or an audio frame with
    // an index outside 0..7.
    int put(Corsa::CMediaFrame& frame, int mediaIndex);

    // Adds the medium the frame describes to the SDP: video from a key
    // frame, audio (index 1 or 2) from an audio frame, else the assist or
    // ONVIF metadata medium. 0 / -1.
    int InitSdp(const Corsa::CMediaFrame& frame, int mediaIndex);
    int initAudioEncodeInfo(Corsa::CMediaFrame& frame);
    int initAudioSdp(int mediaIndex);

    // The SDP written so far as the session's SDP record; -1 before any
    // medium was described or when the SDP does not fit the record.
    int getTransformatParam(Corsa::TransformatParameterEx& out);

private:
    // Where put sends a frame of this type, -1 for a refused index.
    static int mediaIndexOf(const Corsa::CMediaFrame& frame, int mediaIndex);
    static bool isMetadataFrame(const Corsa::CMediaFrame& frame);

    CRtspClientSessionImpl* m_session = nullptr;
    bool m_started = false;
    Fundus::CMutex m_lock;
    Corsa::TransformatParameter m_param;
};

} // namespace Ostrel::Flumen
