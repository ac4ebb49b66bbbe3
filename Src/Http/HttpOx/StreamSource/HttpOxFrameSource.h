#pragma once
// What the private HTTP server's live and playback sources do alike: the
// stream encryption their content text asks for, with its configuration
// notice, their event reports, and the checks on each private frame the host
// hands them before their own steps.

#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/StreamSource.h"

#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHttpOxFrameSource : public CStreamSource {
public:
    // The encryption record changed: the session asks for a new key.
    void encryptConfigProc(CHttpOxConfig::MonitorConfigType type, const void* record, const int length);

protected:
    explicit CHttpOxFrameSource(const char* content);

    // Byte 5 of the private header that marks ONVIF metadata.
    static constexpr int metadataSubType = 13;

    // The header and length check (a failed frame is logged, noted in
    // m_frameErrCode and refused: false), the stream print (selected by the
    // caller's file and function), and the format watch that marks the SDP
    // for rebuilding and rebuilds it. For an accepted frame, index is its
    // media index (0 video, audioIndex audio, else the metadata or assist
    // track) and the frame counters are counted.
    bool acceptHostFrame(Corsa::CMediaFrame& frame, int audioIndex, int& index, const char* origin, int number,
                         const char* file, const char* function);

    // A new SDP for a changed format (the format watch calls it).
    virtual void updateSdp() = 0;
    // The whole SDP from the encoding records: 0, or -1 with the error
    // information noted.
    virtual int initSdp() = 0;

    // 1 when the video's key information carries its second flag.
    int videoFlag() const;
    // The record of an SDP event: kind 2, the SDP text, flag.
    Corsa::TransformatParameter sdpRecord(int flag);
    // initSdp, its outcome kept in the SDP state and reported: "init sdp
    // failed", or "init sdp success" and "source ready".
    void buildAndReportSdp();
    // The SDP the host completed has been taken (built) or not (its text is
    // then passed on as it came): the SDP is ready and "init sdp success"
    // reported; the record sent.
    Corsa::TransformatParameter reportHostSdp(bool built, const char* sdp);
    // The rebuild the format watch marked, when it is still marked: the new
    // SDP reported as a change, or its failure (events sent with m_sdpMutex
    // released).
    void rebuildMarkedSdp();
    // The section of the stream encryption, when there is one: 0, or -1
    // with the error information noted.
    int addEncryptSdp();
    // start's checks: a frame procedure, the host's stream, an SDP made
    // or failed (logged when not).
    bool startable(const Corsa::SourceFrameProc& frameProc, bool hostPresent);
    // The host stopped delivering without telling why: "internal exception".
    void reportHostLost();
    // stop's line: the content and the frame counts.
    void logStop(const char* name);

    // Makes the modifier the content asks for and attaches encryptConfigProc
    // to its record's change notice: 0 also when no encryption is asked for,
    // -1 (logged) when the modifier or the notice fails (no modifier kept).
    int attachStreamModifier();
    // Lets go of the change notice, once; a failure is logged with the name
    // this source's log gives the third cipher.
    void detachEncryptNotice(const char* cipher3Name);
    void sendEvent(int event, const Corsa::TransformatParameter& record);
    // A frame to the session, through the stream encryption when there is
    // one (a frame it cannot encrypt is reported and dropped).
    void deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame);
    // The error information, the frame counts and the last frame error.
    std::string errorReport();

    std::string m_content;
    StreamModifierPtr m_modifier;
    Fundus::CMutex m_sdpMutex;

private:
    CHttpOxConfig::EncryptNoticeProc m_noticeProc;
    int m_noticeType = 0; // the notice attached to, 0 none
};

} // namespace Ostrel::Flumen
