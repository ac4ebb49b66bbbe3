#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/RtmpClientTypes.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

namespace Ostrel::Flumen {

class CRtmpPushClientImpl;

// Publishes one live stream to an RTMP server. Use: create, setConfig as
// needed, init with an "rtmp://" or "rtmps://" URL and the Tessel handler
// id of the owner; once the server accepted "connect" (at the latest with
// RtmpClientMessage::ready) addMedia for each medium, then InputData with
// private frames; close ends it (and deletes the object; also after
// RtmpClientMessage::failed).
class FLUMEN_API CRtmpPushClient {
public:
    static CRtmpPushClient* create();

    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType, void* reserved,
             Memory::TSharedPtr<Tessel::CSock> sock, bool flag);
    int addMedia(int kind, const void* description); // kind: RtmpPushMedia; audio: RtmpPushAudioInfo or null
    int setConfig(int id, const void* value, int length); // id: RtmpPushClientConfig
    int InputData(Corsa::CMediaFrame& frame);
    int GetStatisticInfo(StatisticType type, void* buffer, int length);
    void close();

    CRtmpPushClient& operator=(const CRtmpPushClient& other);

private:
    CRtmpPushClient();
    ~CRtmpPushClient();
    CRtmpPushClient(const CRtmpPushClient&) = delete;

    CRtmpPushClientImpl* m_impl = nullptr;
};

} // namespace Ostrel::Flumen

// Registers "Flumen.RtmpSteamComponent" once.
FLUMEN_API void initFlumenRtmpPushClientComponent();
