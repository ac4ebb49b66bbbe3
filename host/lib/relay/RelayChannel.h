#pragma once

#include "device/HostFrame.h"
#include "media/NalUnits.h"
#include "media/PrivateFrameParser.h"
#include "relay/RelayVideoTrack.h"

#include <Component/ComPtr.h>
#include <Flumen/MediaListener.h>
#include <Flumen/SdpMaker.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

class CDevice;
class CLiveStream;

// One enabled entry of the "RelayChannel" table: a channel of the device fed
// by a media listener on a TCP port (or the first free one of a range):
//   {"Enable": true, "Port": 6000, "Form": 18,
//    "Width": 320, "Height": 240}              RTP behind 16-bit lengths (RFC 4571)
//   {"Enable": true, "Port": 6000, "EndPort": 6009, "Form": 16,
//    "LogicChannel": 1, "Width": 1280, "Height": 720}          JT/T 1078
// Optional: "Name", "Address" (local address, default 0.0.0.0), "Peer" (the
// only address whose connections are taken), "Codec" ("H.264" or "H.265",
// default H.264), "FPS" (default 25). Several entries may share a port; a
// form 16 entry takes the connection of its logical channel.
struct RelayChannelEntry {
    std::string name;
    std::string address = "0.0.0.0";
    std::string peer;
    int port = 0;
    int endPort = 0;
    int form = 0;
    int logicChannel = 0;
    MediaInfo info; // video only: one stream socket carries one payload
};

bool parseRelayChannelEntry(const Json::Value& value, RelayChannelEntry& entry, bool& enabled, std::string& why);

// The listener of one entry, feeding its channel's stream. A connection
// that ends, or that gives no frame for idleLimit, frees the channel for the
// next one: a fresh listener takes over on the same port.
class CRelayChannel {
public:
    explicit CRelayChannel(const RelayChannelEntry& entry);
    ~CRelayChannel();
    CRelayChannel(const CRelayChannel&) = delete;
    CRelayChannel& operator=(const CRelayChannel&) = delete;

    bool start(std::string& why);
    // The stream the frames go to from now on.
    void feed(CLiveStream& stream) { m_stream = &stream; }
    void stop();
    // The port the listener holds (0 before start).
    int port() const { return m_port.load(); }
    // A bound connection silent (in frames) this long is dropped: a peer
    // sending rubbish must not keep the channel from the next one.
    static constexpr std::chrono::seconds idleLimit{10};
    void checkIdle(std::chrono::steady_clock::time_point now);

private:
    Component::TComPtr<Ostrel::Flumen::IMediaListener> listen(uint64_t generation, std::string& why);
    // A fresh listener in place of the one of `generation` (unless another
    // replacement came first); fromItsCallback when that one is calling.
    void replaceListener(uint64_t generation, bool fromItsCallback);
    void onData(int, const Corsa::CMediaFrame& frame, Ostrel::Flumen::RelayTransportInfo*,
                Ostrel::Flumen::RelayUserInfo user);
    void onEvent(const void* record, int length, Ostrel::Flumen::RelayUserInfo user);

    RelayChannelEntry m_entry;
    std::atomic<CLiveStream*> m_stream{nullptr};
    RelayVideoTrack m_track;
    Ostrel::Flumen::MediaConfig m_media;
    std::atomic<int> m_port{0};

    std::mutex m_mutex; // what follows
    bool m_stopping = false;
    uint64_t m_generation = 0; // of the current listener, in its user info
    Component::TComPtr<Ostrel::Flumen::IMediaListener> m_listener;
    // Listeners whose connection ended; released later, never from their own callback.
    std::vector<Component::TComPtr<Ostrel::Flumen::IMediaListener>> m_retired;
    bool m_bound = false; // the current listener has its connection
    std::chrono::steady_clock::time_point m_lastFrame; // or the bind, if later
    CPrivateFrameParser m_parser;
    CAnnexBConverter m_annexB;
};

// The fed channels of the enabled "RelayChannel" entries, added after the
// device's own channels (entry order); bad entries are logged and left out.
class CRelayChannels {
public:
    CRelayChannels() = default;
    ~CRelayChannels();
    CRelayChannels(const CRelayChannels&) = delete;
    CRelayChannels& operator=(const CRelayChannels&) = delete;
    // On the main thread after the device loaded, before the services start.
    void start(CDevice& device);
    void stop();
    size_t running() const { return m_channels.size(); }

private:
    void watch();

    std::vector<std::unique_ptr<CRelayChannel>> m_channels;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watcher; // the channels' idle check
};

} // namespace Host
