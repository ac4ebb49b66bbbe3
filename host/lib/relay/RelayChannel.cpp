/*
 * Feeds device channels with video that peers send to listening ports. CRelayChannels::start()
 * makes a relay for each usable table entry, adds a channel for it and connects the two, while a
 * watcher thread looks for silent peers. Within a relay, the listener's callbacks bring frames to
 * onData(), which parses, converts and passes them to the live stream, and a lost or silent peer
 * leads to a new listener. m_mutex guards the state they share, and the generation number tells
 * the current listener's callbacks from those of a replaced one.
 */
#include "relay/RelayChannel.h"

#include "device/Device.h"
#include "device/LiveStream.h"

#include <Component/Component.h>
#include <Corsa/IStreamParseCreater.h>
#include <Corsa/PrintLog.h>
#include <Flumen/MediaRelay.h>

#include <cstring>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

constexpr int defaultFrameRate = 25;
// Large enough for any picture the codecs name, small enough to stay sane.
constexpr int maxPictureSide = 16384;

// On failure `port` keeps its value and `why` names the field.
bool readPort(const Json::Value& value, const char* name, int& port, std::string& why)
{
    if (!value[name].isInt() || value[name].asInt() < 1 || value[name].asInt() > 65535) {
        why = std::string("\"") + name + "\" must be 1 to 65535";
        return false;
    }
    port = value[name].asInt();
    return true;
}

bool readPictureSide(const Json::Value& value, const char* name, int& side, std::string& why)
{
    if (!value[name].isInt() || value[name].asInt() < 16 || value[name].asInt() > maxPictureSide) {
        why = std::string("\"") + name + "\" must be 16 to " + std::to_string(maxPictureSide);
        return false;
    }
    side = value[name].asInt();
    return true;
}

} // namespace

bool parseRelayChannelEntry(const Json::Value& value, RelayChannelEntry& entry, bool& enabled, std::string& why)
{
    enabled = false;
    if (!value.isObject()) {
        why = "not an object";
        return false;
    }
    enabled = value["Enable"].isBool() && value["Enable"].asBool();
    if (!enabled)
        return true;
    if (!readPort(value, "Port", entry.port, why))
        return false;
    entry.endPort = entry.port;
    // Without "EndPort" the range is the single port. Port 7000 with end port 6999 is refused, and
    // the message here replaces the one from readPort().
    if (value.isMember("EndPort") && (!readPort(value, "EndPort", entry.endPort, why) || entry.endPort < entry.port)) {
        why = "\"EndPort\" must be from \"Port\" to 65535";
        return false;
    }
    // A missing "Form" becomes 0, which is neither of the accepted forms and is refused below.
    entry.form = value["Form"].isInt() ? value["Form"].asInt() : 0;
    if (entry.form == RelayFormat::jtt1078) {
        if (!value["LogicChannel"].isInt() || value["LogicChannel"].asInt() < 0 || value["LogicChannel"].asInt() > 255) {
            why = "\"LogicChannel\" must be 0 to 255 for form 16";
            return false;
        }
        entry.logicChannel = value["LogicChannel"].asInt();
    } else if (entry.form != RelayFormat::lengthPrefixedRtp) {
        why = "\"Form\" must be 18 (length-prefixed RTP) or 16 (JT/T 1078)";
        return false;
    }
    // Has to come before the asString() calls below, which throw on a list or an object. Since
    // empty texts are refused too, an empty entry.peer later means that no peer was named.
    for (const char* name : {"Name", "Address", "Peer", "Codec"})
        if (value.isMember(name) && (!value[name].isString() || value[name].asString().empty())) {
            why = std::string("\"") + name + "\" must be a text";
            return false;
        }
    VideoTrackInfo& video = entry.info.video;
    const std::string codec = value.get("Codec", "H.264").asString();
    if (codec == "H.264")
        video.codec = MediaCodec::h264;
    else if (codec == "H.265")
        video.codec = MediaCodec::h265;
    else {
        why = "\"Codec\" must be \"H.264\" or \"H.265\"";
        return false;
    }
    if (!readPictureSide(value, "Width", video.width, why) || !readPictureSide(value, "Height", video.height, why))
        return false;
    video.frameRate = defaultFrameRate;
    if (value.isMember("FPS")) {
        if (!value["FPS"].isInt() || value["FPS"].asInt() < 1 || value["FPS"].asInt() > 240) {
            why = "\"FPS\" must be 1 to 240";
            return false;
        }
        video.frameRate = value["FPS"].asInt();
    }
    entry.info.hasVideo = true;
    entry.info.formatName = "relay";
    entry.name = value.get("Name", "").asString();
    // Without an address the listener takes connections on all local interfaces.
    entry.address = value.get("Address", "0.0.0.0").asString();
    entry.peer = value.get("Peer", "").asString();
    return true;
}

CRelayChannel::CRelayChannel(const RelayChannelEntry& entry) : m_entry(entry) {}

// The listener's callbacks hold a bare pointer to this object, so they must end before its members
// go.
CRelayChannel::~CRelayChannel() { stop(); }

bool CRelayChannel::start(std::string& why)
{
    const VideoTrackInfo& info = m_entry.info.video;
    // Asks for private frames as the outgoing form, which is what m_parser reads in onData().
    m_media = m_track.configure(info, m_entry.form, m_entry.logicChannel, RelayDirection::in, m_entry.form,
                                RelayFormat::privateFrame);
    // No codec record exists here: private frames carry Annex-B, and the parameter sets are
    // learned in-band.
    m_annexB.init(info.codec, nullptr, 0);
    Corsa::initCorsaParseCreaterComponent();
    initFlumenMediaListenerComponent();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised before the listener exists, because the number is handed to it and its callbacks
        // may come before listen() returns.
        generation = ++m_generation;
    }
    Component::TComPtr<IMediaListener> listener = listen(generation, why);
    if (!listener)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
    return true;
}

// Called without m_mutex: the listener's calls take the port's locks, which
// its data callbacks hold when they come here. The first listener picks the
// port of the range; the ones after it keep that port, which the peer knows.
Component::TComPtr<IMediaListener> CRelayChannel::listen(uint64_t generation, std::string& why)
{
    auto listener = Component::createComponentObject<IMediaListener>(nullptr, Component::ClassID::local);
    if (!listener) {
        why = "no media listener";
        return {};
    }
    // 0 until a first listener has bound. With a range of 7000 to 7010 and 7003 bound, each later
    // listener asks for 7003 alone.
    const int port = m_port;
    IMediaListener::InitConfig init;
    init.sockType = 1; // TCP
    init.localIp = m_entry.address.c_str();
    init.portMin = static_cast<uint16_t>(port ? port : m_entry.port);
    init.portMax = static_cast<uint16_t>(port ? port : m_entry.endPort);
    init.dataProc = RelayDataProc(&CRelayChannel::onData, this);
    init.eventProc = RelayEventProc(&CRelayChannel::onEvent, this);
    init.userInfo.name = "relay-channel";
    // Comes back with each callback, where it is compared with m_generation.
    init.userInfo.value64 = generation;
    init.allowedPeer = m_entry.peer.empty() ? nullptr : m_entry.peer.c_str();
    if (listener->init(init) != 0) {
        why = "cannot listen on " + m_entry.address + ":" + std::to_string(init.portMin) +
              (init.portMax != init.portMin ? '-' + std::to_string(init.portMax) : "");
        return {};
    }
    if (listener->configMedia(&m_media, 1) != 0 || listener->start() != 0) {
        why = "the listener refused the entry's media";
        return {};
    }
    // Asked after the start, since within a range the listener picks the port.
    uint16_t bound = 0;
    unsigned length = sizeof bound;
    if (listener->getInfo(IMediaListener::mediaListenerConfigListenPort, &bound, length) == 0)
        m_port = bound;
    return listener;
}

// Works in three steps: claim the change under the lock, listen without it, then swap the
// listeners under the lock again. The peer's failure and the idle check may both ask to replace
// the same listener; whichever raises the generation first does it, and the other returns.
void CRelayChannel::replaceListener(uint64_t generation, bool fromItsCallback)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another replacement (or the stop) came first.
        if (m_stopping || generation != m_generation)
            return;
        generation = ++m_generation; // the old listener's frames are dropped from now on
        m_bound = false;
        // The next peer's stream owes nothing to this one's.
        m_parser.reset();
        m_annexB.init(m_entry.info.video.codec, nullptr, 0);
    }
    std::string why;
    Component::TComPtr<IMediaListener> fresh = listen(generation, why);
    if (!fresh)
        CORSA_LOG(Corsa::logError, "flumen-host: relay channel on port %d: %s\n", m_port.load(), why.c_str());
    // Collects what is to be released, so that the release happens after the lock is gone.
    std::vector<Component::TComPtr<IMediaListener>> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // stop() may have run while listen() was at work. It could not see the new listener, which
        // is therefore released here and not stored.
        if (m_stopping) {
            done.push_back(std::move(fresh));
        } else {
            // If listener A fails, it is parked in m_retired; when its successor B fails, A is
            // released and B takes its place there.
            done = std::move(m_retired);
            m_retired.clear();
            // A listener is never released from inside its own callback:
            // that one waits for the next change.
            if (fromItsCallback)
                m_retired.push_back(std::move(m_listener));
            else
                done.push_back(std::move(m_listener));
            m_listener = std::move(fresh);
        }
    }
    done.clear();
}

void CRelayChannel::stop()
{
    Component::TComPtr<IMediaListener> listener;
    std::vector<Component::TComPtr<IMediaListener>> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the same lock that takes the listeners away, so a replacement under way
        // notices it. start() does not clear it: a relay serves for one run. A second call finds
        // nothing left to close.
        m_stopping = true;
        listener = std::move(m_listener);
        retired = std::move(m_retired);
    }
    // Released without the lock: a callback running meanwhile may take it.
    if (listener)
        listener->close();
    listener.reset();
    retired.clear();
}

void CRelayChannel::onEvent(const void* record, int length, RelayUserInfo user)
{
    if (!record || length < static_cast<int>(sizeof(int32_t)))
        return;
    int32_t code = 0;
    // Copied out, because the record is plain bytes and need not be aligned for an int32_t.
    std::memcpy(&code, record, sizeof code);
    if (code == RelayEvent::connected) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A late event of a replaced listener must not mark the new one as connected.
        if (m_stopping || user.value64 != m_generation)
            return;
        m_bound = true;
        // The idle time counts from the connection, so a peer that connects and sends nothing is
        // dropped as well.
        m_lastFrame = std::chrono::steady_clock::now();
        CORSA_LOG(Corsa::logInfo, "flumen-host: relay channel on port %d: a peer is connected\n", m_port.load());
        return;
    }
    if (code != RelayEvent::failed)
        return;
    CORSA_LOG(Corsa::logWarn, "flumen-host: relay channel on port %d: the peer's connection ended; listening again\n",
              m_port.load());
    // This runs inside the failing listener's own callback, hence true: that listener is parked,
    // not released.
    replaceListener(user.value64, true);
}

void CRelayChannel::checkIdle(std::chrono::steady_clock::time_point now)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A listener without a peer is waiting, not idle, and is left alone.
        if (m_stopping || !m_bound || now - m_lastFrame < idleLimit)
            return;
        // The lock is dropped before the replacement. If another one comes in between, the number
        // no longer matches and replaceListener() does nothing.
        generation = m_generation;
    }
    CORSA_LOG(Corsa::logWarn,
              "flumen-host: relay channel on port %d: no frame from the peer for %lld s; dropping its connection\n",
              m_port.load(), static_cast<long long>(idleLimit.count()));
    // Not a callback of any listener: the silent one goes now, with its connection.
    replaceListener(generation, false);
}

void CRelayChannel::onData(int, const Corsa::CMediaFrame& frame, RelayTransportInfo*, RelayUserInfo user)
{
    const uint8_t* bytes = frame.getBuffer();
    if (!bytes || frame.size() == 0)
        return;
    ElementaryFrame elementary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the lock that also covers the parser and the converter: a late frame of
        // the old listener would otherwise put its clock and parameter sets into the new peer's
        // stream.
        if (m_stopping || user.value64 != m_generation)
            return;
        if (m_parser.toElementary(bytes, frame.size(), elementary) != 0 || !elementary.isVideo()) {
            CORSA_LOG(Corsa::logDebug, "flumen-host: relay channel on port %d: frame dropped: %s\n", m_port.load(),
                      m_parser.error().c_str());
            return;
        }
        // Peers that send their parameter sets only once still give every
        // key frame what a new viewer's decoder needs.
        std::vector<uint8_t> annexB;
        bool key = elementary.key;
        // A frame dropped here or above does not renew m_lastFrame, so a peer that sends nothing
        // usable is treated as silent.
        if (!m_annexB.convert(elementary.data.data(), elementary.data.size(), key, annexB))
            return;
        // The key mark is held back until all the parameter sets are known, as a decoder could not
        // start on the frame before that.
        elementary.key = key && m_annexB.hasParameterSets();
        elementary.data = std::move(annexB);
        m_lastFrame = std::chrono::steady_clock::now();
    }
    // Empty until feed() has named the stream. The call is made without m_mutex, so work done in
    // the stream does not hold up the idle check or stop().
    if (CLiveStream* stream = m_stream.load())
        stream->feed(elementary);
}

void CRelayChannels::start(CDevice& device)
{
    Json::Value table;
    if (!device.config().get("RelayChannel", table))
        return;
    if (!table.isArray()) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: the \"RelayChannel\" table is not a list; no relay channels\n");
        return;
    }
    for (Json::ArrayIndex i = 0; i < table.size(); ++i) {
        RelayChannelEntry entry;
        bool enabled = false;
        std::string why;
        if (!parseRelayChannelEntry(table[i], entry, enabled, why)) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"RelayChannel\" entry %u left out: %s\n", i, why.c_str());
            continue;
        }
        if (!enabled)
            continue;
        // The channel is made once its listener runs: an entry whose port
        // cannot be had makes no channel that would never play. Frames
        // before the channel exists are dropped.
        auto relay = std::make_unique<CRelayChannel>(entry);
        if (!relay->start(why)) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"RelayChannel\" entry %u left out: %s\n", i, why.c_str());
            continue;
        }
        // Taken before the channel is added: with four channels present, an unnamed relay is
        // called "Relay 5".
        const int number = device.channelCount() + 1;
        const std::string name = entry.name.empty() ? "Relay " + std::to_string(number) : entry.name;
        CChannel* channel =
            device.addFedChannel(name, "relay port " + std::to_string(relay->port()), entry.info, why);
        if (!channel) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"RelayChannel\" entry %u left out: %s\n", i, why.c_str());
            // Leaving the loop body destroys the relay, and with that closes the listener already
            // running.
            continue;
        }
        // onData() uses the stream through a bare pointer, so the relays have to be stopped before
        // the device's channels go.
        relay->feed(*channel->stream(0));
        CORSA_LOG(Corsa::logInfo, "flumen-host: channel %d is fed by a %s listener on port %d\n", number,
                  entry.form == RelayFormat::jtt1078 ? "JT/T 1078" : "length-prefixed RTP", relay->port());
        m_channels.push_back(std::move(relay));
    }
    // Started after the list is complete, because watch() walks m_channels without a lock.
    if (!m_channels.empty())
        m_watcher = std::thread(&CRelayChannels::watch, this);
}

void CRelayChannels::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    // A timeout returns false and runs the checks, about once a second; the stop flag returns true
    // and ends the loop at once.
    while (!m_watchWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_watchStop; })) {
        // Released during the checks, as one may open a new listener and stop() needs this mutex
        // to set its flag.
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        for (auto& channel : m_channels)
            channel->checkIdle(now);
        lock.lock();
    }
}

void CRelayChannels::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    // The thread must be gone before the list it walks is cleared. It is not joinable when no
    // relay was started or when stop() has run before, as it may have by the time the destructor
    // calls it.
    if (m_watcher.joinable())
        m_watcher.join();
    m_channels.clear();
}

CRelayChannels::~CRelayChannels() { stop(); }

} // namespace Host
