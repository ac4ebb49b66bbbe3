#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// Stream URLs that carry a token (component "Flumen::StreamUrlService",
// class "Local"): the host registers, per stream type, a procedure that
// lists the URLs of a channel's stream; getUrl checks the current user's
// right to the channel and appends ";token=" and a token to each URL;
// verifyUrl checks such a URL and strips the token.
class FLUMEN_API IStreamUrlService : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    // What a URL request asks for, handed unchanged to the source procedure.
    struct StreamUrlOpt {
        int channel = 0;  // one-based
    };

    // (protocol, type, option, urls): appends the stream's URLs, true / false.
    using SourceProc = Fundus::TFunction4<bool, int, int, StreamUrlOpt&, std::vector<std::string>&>;

    IStreamUrlService() = default;
    IStreamUrlService(const IStreamUrlService&) = default;
    IStreamUrlService& operator=(const IStreamUrlService&) = default;

    // Protocols of getUrl and registerSourceProc.
    enum Protocol : int {
        protocolRtsp = 0,
        // RTMP: the token is bound to the stream path the server checks
        // (application, "/", stream name), not to the scheme and address.
        protocolRtmp = 1,
        // HTTP-FLV and WebSocket-FLV: the token is bound to the request
        // target's path ("/live/1.flv"), so one URL's token serves it over
        // http, https, ws and wss alike, and no other path.
        protocolFlv = 2,
        // WebRTC: bound like RTMP, to the stream path the signalling server
        // checks ("live/ch1_0" of "webrtc://host/live/ch1_0").
        protocolWebRtc = 3,
    };

    // A listed URL whose last path segment is this stands for any one name of
    // its folder ("rtmp://host:1935/vod/*" for the recordings, which come
    // and go while the host runs): its token is good for each name directly
    // in that folder, with nothing below it and no dot segment.
    static constexpr const char* anyName = "*";

    // protocol 0 to 3; type 0 live, 1 and 2 playback. The URLs are appended.
    virtual bool getUrl(int protocol, int type, StreamUrlOpt& option, std::vector<std::string>& urls);
    virtual bool registerSourceProc(int protocol, int type, SourceProc proc);
    // True when the URL's token is good; the URL then loses its token part.
    virtual bool verifyUrl(std::string& url);
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Ostrel::Flumen

FLUMEN_API void initStreamUrlServiceComponent();  // "Flumen::StreamUrlService"
