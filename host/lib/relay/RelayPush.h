#pragma once

#include "device/HostFrame.h"
#include "relay/RelayVideoTrack.h"

#include <Component/ComPtr.h>
#include <Flumen/MediaRelay.h>
#include <Flumen/SdpMaker.h>
#include <Fundus/Function.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

class CDevice;
class CLiveStream;

// One enabled entry of the "RelayPush" table:
//   {"Enable": true, "Channel": 1, "Address": "127.0.0.1", "Port": 5000,
//    "Form": 18}                      RTP behind 16-bit lengths (RFC 4571)
//   {"Enable": true, "Channel": 1, "Address": "...", "Port": 5000,
//    "Form": 16, "LogicChannel": 1, "Sim": "013912345678"}   JT/T 1078
struct RelayPushEntry {
    int channel = 0; // from 1
    std::string address;
    int port = 0;
    int form = Ostrel::Flumen::RelayFormat::lengthPrefixedRtp;
    int logicChannel = 1;
    std::string sim; // 12 decimal digits at most
};

// Reads one table entry; false with why when it is unusable (a disabled
// entry is no error: enabled is false then).
bool parseRelayPushEntry(const Json::Value& value, RelayPushEntry& entry, bool& enabled, std::string& why);

// Pushes one channel's main stream to a peer through the library's media
// connector while it exists: it connects on start, waits for the next key
// frame before sending, and connects again after the link fails.
class CRelayPush {
public:
    explicit CRelayPush(const RelayPushEntry& entry);
    ~CRelayPush();
    CRelayPush(const CRelayPush&) = delete;
    CRelayPush& operator=(const CRelayPush&) = delete;

    bool start(CLiveStream& stream, std::string& why);
    void stop();
    const RelayPushEntry& entry() const { return m_entry; }

private:
    void onFrame(const HostFrame& frame);
    void onEvent(const void* record, int length, Ostrel::Flumen::RelayUserInfo user);
    void onData(int, const Corsa::CMediaFrame&, Ostrel::Flumen::RelayTransportInfo*, Ostrel::Flumen::RelayUserInfo) {}
    int connect();
    void closeConnector();

    RelayPushEntry m_entry;
    CLiveStream* m_stream = nullptr;
    bool m_attached = false;
    Component::TComPtr<Ostrel::Flumen::IMediaConnector> m_connector;
    RelayVideoTrack m_track;
    Ostrel::Flumen::AudioEncodeInfo m_audio;
    std::vector<Ostrel::Flumen::MediaConfig> m_media;

    enum class Link { connecting, connected, failed };
    std::atomic<Link> m_link{Link::connecting};
    std::atomic<bool> m_keyFrameSeen{false};
    std::chrono::steady_clock::time_point m_lastAttempt;
};

// The pushes of the enabled "RelayPush" entries; bad entries are logged and
// left out.
class CRelayPushes {
public:
    void start(CDevice& device);
    void stop();
    size_t running() const { return m_pushes.size(); }

private:
    std::vector<std::unique_ptr<CRelayPush>> m_pushes;
};

} // namespace Host
