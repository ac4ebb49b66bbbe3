#pragma once
// The media-session component a private HTTP session holds instead of a
// Corsa::CMediaSession ("Flumen::Mediasession"): "Local.unicast" wraps one
// engine per session; "Local.multicast" (MulticastSession.h) is shared by
// every session asking for the same key and feeds one multicast group.

#include "Component/ComPtr.h"
#include "Component/IUnknown.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/SessionRecords.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"
#include "Multicast/MulticastAddrInfo.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Tessel {
class CMediaStreamSender;
}

namespace Corsa {
class CTransportChannel;
class CTransportStrategy;
} // namespace Corsa

namespace Ostrel::Flumen {

inline constexpr const char* httpOxMediaSessionName = "Flumen::Mediasession";
inline constexpr const char* httpOxUnicastClassId = "Local.unicast";
inline constexpr const char* httpOxMulticastClassId = "Local.multicast";
// The key of the configuration's multicast probe.
inline constexpr const char* httpOxMulticastProbeKey = "unicast=false";

// The option record of addTransChannel.
struct MulticastSockOption {
    bool rtcp = false;   // also an RTCP socket (the private HTTP session never asks)
    int optionValue = 0; // data-channel option 0 (send buffer) when above 0
};

class FLUMEN_INTERNAL CMediaSessionCompt : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return httpOxMediaSessionName; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // A raw object (the framework adds the reference), or null.
        virtual CMediaSessionCompt* create(const char* key, Corsa::IMediaEventObserver* observer) = 0;
    };

    CMediaSessionCompt();

    void destroy() override;
    Fundus::CVersion getVersion() override;

    virtual int init(Corsa::IMediaEventObserver* observer);
    virtual int setOption(Corsa::MediaSessionConfigSet id, void* value, int len);
    virtual int createMedia(const Corsa::MediaCreateInfoRequest& request, Corsa::IMediaEventObserver* observer);
    virtual int setTransport(Corsa::CTransportChannel* channel, Tessel::CMediaStreamSender* sender);
    virtual int configMedia(const Corsa::MediaConfigInfoRequest& request, Corsa::MediaConfigInfoResponse& response);
    virtual int attach(int track, Corsa::MediaFrameProc proc);
    virtual int GetStreamSourceInfo(std::string& info);
    virtual int switchMedia(const Corsa::MediaSwitchInfo& request);
    virtual int pauseMedia();
    virtual int playMedia(const Corsa::MediaPlayInfoRequest& request, Corsa::MediaPlayInfoResponse& response);
    virtual int stopMedia(const Corsa::MediaStopInfoRequest& request);
    virtual int enableMedia(int index, int kind);
    virtual int disableMedia(int index, int kind);
    virtual int startStreaming(Corsa::MediaFrameProc proc);
    virtual void GetStatisticInfo(int& type, uint64_t* sent, uint64_t* other);
    // Multicast only; the unicast class answers "not implemented".
    virtual int attachEvent(Corsa::IMediaEventObserver* observer);
    virtual int detachEvent(Corsa::IMediaEventObserver* observer);
    virtual bool addTransChannel(const MulticastAddrInfo& dest, int channel, const MulticastSockOption* option);
    virtual int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy);
    virtual int getOption(int id, void* value, int len);
    virtual int streamControl(const Json::Value& control);

    FUNDUS_RESERVED_SLOTS(16)

    Corsa::CMediaSession* mediaSession() const { return m_mediaSession; }

protected:
    ~CMediaSessionCompt() override;

    Corsa::CMediaSession* m_mediaSession = nullptr;
};

// The media-session component of class id for key (unicast ignores it), with
// its client; empty when the class is not registered or nothing was made.
FLUMEN_INTERNAL Component::TComPtr<CMediaSessionCompt> createMediaSessionCompt(const char* classId, const char* key,
                                                                               Corsa::IMediaEventObserver* observer);

// Registration (called by the init functions); true when it registered now.
FLUMEN_INTERNAL bool registerUnicastMediaSessionFactory();
FLUMEN_INTERNAL bool registerMulticastMediaSessionFactory();

} // namespace Ostrel::Flumen
