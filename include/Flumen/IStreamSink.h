#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/StreamSourceProcs.h"
#include "Flumen/Export.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// Takes the media a client sends on a stream's back channel (talkback
// audio) and hands it on. Operations are in their fixed slot order.
class FLUMEN_API IStreamSink {
public:
    // Option ids of setOption.
    enum Option : int {
        optDecDescribe = 0, // u32 TalkSdpForm: how initTalkSdp describes the accepted audio
        optHandOver = 1,    // the pre-arranged hand-over's record (the private HTTP sink ignores it)
        optTalkType = 3,    // the URL's talk type text; null resets it
    };
    // How initTalkSdp describes the audio a client may send (the URL's "decDescri=").
    enum TalkSdpForm : uint32_t {
        decSingle = 1,         // one talk configuration
        decEncFirstInAll = 2,  // every decoder configuration, the preferred codec first
        decEncLastInAll = 3,   // every decoder configuration, the preferred codec last
    };

    // What getErrorCode answers after put refused a frame.
    enum Error : int {
        errDropFrame = 0,    // that frame is left out; the stream goes on
        errRecordFailed = 1, // nothing more can be kept: the stream should end
    };

    virtual ~IStreamSink();
    virtual int init(Corsa::SourceEventProc proc) = 0;
    virtual int put(int mediaIndex, Corsa::CMediaFrame& frame) = 0;
    virtual int rev_query() = 0;
    virtual int enableOneMedia(int mediaIndex) = 0;
    virtual int disableOneMedia(int mediaIndex) = 0;
    virtual void destroy() = 0;
    virtual unsigned int getSSRC();
    // Writes the back-channel media this sink accepts into the stream's SDP.
    virtual void initTalkSdp(Corsa::CSdpParser& sdp);
    virtual void setOption(int option, const void* value, unsigned int length);
    virtual int getErrorCode(int& code);
    virtual int setSdp(std::string& sdp);
    virtual void setTraceInfo(const Json::Value& info);
    virtual int enableOneMediaEx(int mediaIndex, bool on);
    virtual int disableOneMediaEx(int mediaIndex, std::string& reason, bool on);
    virtual int setEvent(int event, Json::Value& value);
    virtual int stop();
    FUNDUS_RESERVED_SLOTS(16)
};

// The host's sink of talkback audio for a remote device: component
// "Flumen::MediaSink", class id "Remote.IMediaSink", made from the content
// text of the stream.
class FLUMEN_API IMediaSink : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        static const char* classId();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual Component::IUnknown* create(const std::string& text) = 0;
    };

    ~IMediaSink() override;
    virtual int init(Corsa::SourceEventProc proc); // 0 success
    virtual int put(int mediaIndex, Corsa::CMediaFrame& frame);
    // The audio formats the remote device accepts: all of them, and the one for talk.
    virtual bool getCaps(Json::Value& decoderConfigs, Json::Value& talkConfig);
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Ostrel::Flumen
