#pragma once

#include "Corsa/MediaFrame.h"
#include "Rtsp/Client/ClientPushSourceBase.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// The stream source of the ONVIF back channel of a client session: the
// talk audio the host puts in goes to the server on the back-channel track.
// It carries the SDP the server described; the first frame after start, a
// stop or an SDP change is checked against that SDP's audio encoding, and
// a frame of another encoding stops delivery until the SDP changes again
// or the source is stopped.
//
// Owner: the client session's media session, which ends it with destroy
// (destroy deletes it). The session that made it may ask to hear of that
// (setReleaseNotice) so that it stops using its pointer first.
// Threads: put on the host's thread, the rest on the media session's; one
// lock serialises them and the procedures run under it.
class FLUMEN_INTERNAL COnvifTalkStreamSource : public CClientSendSourceBase {
public:
    // Check state of the next frame.
    enum CheckState : int32_t { checkNext = 0, checkRefused = 1, checkAccepted = 2 };
    using ReleaseNotice = Fundus::TFunction0<void>;

    // sdpText: the SDP the server described (cut to what the record holds).
    explicit COnvifTalkStreamSource(const std::string& sdpText);
    ~COnvifTalkStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    void destroy() override;

    // One talk frame for the back-channel track; 0, or -1 for a frame that
    // is not a whole private frame.
    int put(int mediaIndex, Corsa::CMediaFrame& frame);
    // A changed SDP from the session: reported as event 2, and the next
    // frame is checked against it. 0, -1 before init.
    int updateTransformatParam(const Corsa::TransformatParameter& record);
    int updateTransformatParam(const Corsa::TransformatParameterEx& param);
    // 0 when the frame's encoding agrees with the SDP's medium at that
    // index (or cannot be told), -1 when it does not.
    int isPacketValid(int mediaIndex, Corsa::CMediaFrame& frame);

    // Called by destroy before the source goes; the callee must not call
    // back into the source.
    void setReleaseNotice(const ReleaseNotice& notice);
    int checkState();

private:
    Corsa::SourceEventProc m_event_proc;
    Corsa::SourceFrameProc m_frame_proc;
    bool m_started = false;
    int32_t m_check_state = checkAccepted;
    Corsa::TransformatParameter m_param;
    Fundus::CMutex m_lock;
    ReleaseNotice m_release_notice;
};

} // namespace Ostrel::Flumen
