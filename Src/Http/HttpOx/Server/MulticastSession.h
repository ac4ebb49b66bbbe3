#pragma once

#include "Flumen/Export.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"

#include <string>

namespace Ostrel::Flumen {

class CRtspMulticastChannel;

// A media session shared by every private HTTP session asking for the same
// key (the stream's source id, "&iptype=ipv6" added for IPv6): one source,
// one multicast channel for all of them. Found in a process-wide object
// table while any session holds it; it leaves the table at its last release.
class FLUMEN_INTERNAL CMulticastSession : public CMediaSessionCompt {
public:
    explicit CMulticastSession(const std::string& url);

    const std::string& getKey() const { return m_url; }

    int init(Corsa::IMediaEventObserver* observer) override;
    int createMedia(const Corsa::MediaCreateInfoRequest& request, Corsa::IMediaEventObserver* observer) override;
    int disableMedia(int index, int kind) override;
    int startStreaming(Corsa::MediaFrameProc proc) override;
    int attachEvent(Corsa::IMediaEventObserver* observer) override;
    int detachEvent(Corsa::IMediaEventObserver* observer) override;
    bool addTransChannel(const MulticastAddrInfo& dest, int channel, const MulticastSockOption* option) override;
    int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy) override;

    // The shared object of key, created when absent (null key: null).
    static CMulticastSession* findOrCreate(const char* key, Corsa::IMediaEventObserver* observer);
    // Objects currently in the shared table (tests).
    static int sharedCount();

protected:
    ~CMulticastSession() override;

private:
    CRtspMulticastChannel* channel();

    std::string m_url;
};

} // namespace Ostrel::Flumen
