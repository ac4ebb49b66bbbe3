#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {
class IFlumen;
}

// Start-up functions of the library. Loading the library starts nothing; the
// host calls initFlumenComponentLibrary once at start-up to register the base
// set of components, then asks for the top-level object.
FLUMEN_API void initFlumenComponentLibrary();
FLUMEN_API void initFlumenServerComponent();
FLUMEN_API Ostrel::Flumen::IFlumen* createFlumenObject();

// Every server started afterwards (RTSP, HLS, HTTP-FLV, RTMP, the private
// HTTP server, WebRTC signalling and media, the RTSP server's RTP ports)
// listens on this one numeric IPv4 or IPv6 address where it would listen
// on every interface; null or "" every interface again. 0, or -1 for any
// other text (nothing changes).
FLUMEN_API int setFlumenListenAddress(const char* address);

// Features the host turns on by calling their own start-up function: each
// logs its name and registers its factories once, however often it is called.
FLUMEN_API void initFlumenCapacitySetComponent();  // "Flumen::CapacitySet"
FLUMEN_API void initNetDebugerComponentLibrary();  // "INetDebuger", the debug console
FLUMEN_API void initFlumenSSlSvrComponent();       // "ISslSvr", the TLS listener
FLUMEN_API void initFlumenRtspWebSocketComponent(); // "Flumen.RtspWebSocketComponent", RTSP over WebSocket
FLUMEN_API void initFlumenRtspStreamSourceComponent(); // "StreamSource" "Rtsp.MediaRealStream" / "Rtsp.MediaFileStream"
FLUMEN_API void initFlumenHttpTalkClientComponent();  // "Talkback", the talkback client (ITalkback)
FLUMEN_API void initFlumenHttpTalkbackSvrComponent(); // "HttpTalkbackSvrSession", the talkback server
FLUMEN_API void initFlumenRtcServerComponent();      // "Flumen::RtcSvr", the WebRTC media server (IRtcSvr)
FLUMEN_API void initFlumenRtcSvrSessionComponent();  // "Flumen::IRtcSession", one browser's WebRTC session
FLUMEN_API void initFlumenWebRtcSigServerComponent(); // "Flumen::WebrtcSigSvr", the WebRTC signalling server
