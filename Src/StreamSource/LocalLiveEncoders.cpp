// The local live source's encoders and its following of the host's encode
// configuration.
#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Media/IDevAudioIn.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/EncodeConfigPool.h"
#include "StreamSource/LocalLiveStreamSource.h"

#include <json/writer.h>

namespace Ostrel::Flumen {

namespace {

// What changed in the audio part of a new encode configuration.
namespace AudioChange {
inline constexpr int none = 0;
inline constexpr int enabled = 2;  // "AudioEnable" turned on
inline constexpr int disabled = 3; // "AudioEnable" turned off
inline constexpr int channels = 4; // the channel list or a channel count
inline constexpr int format = 5;   // compression or frequency (the encoders stay)
} // namespace AudioChange

// Number of the device's audio inputs; -1 when "DevAudioIn" is absent.
int audioInputCount()
{
    Component::IClient* client = nullptr;
    // The call fills client along with the factory. It is released below whether or not the device
    // offers "DevAudioIn", so a new early return here would have to release it too.
    auto* factory = dynamic_cast<Media::IDevAudioIn::IFactory*>(Component::CComponentHelper::getComponentFactory(
        Media::IDevAudioIn::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    // -1 survives only when there is no factory at all; a failed query or a negative count becomes
    // 0. Callers can so tell "no such component" from "no inputs".
    int count = -1;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        if (!factory->getChannelCount(count) || count < 0)
            count = 0;
    }
    Component::CComponentHelper::release(client);
    return count;
}

std::string styled(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, v);
}

// isObject() has to come first: jsoncpp raises an error when a string, number or array is asked
// for a member. A member of another type, such as 1 instead of true, counts as missing.
bool hasBool(const Json::Value& v, const char* key) { return v.isObject() && v.isMember(key) && v[key].isBool(); }

} // namespace

// Obtains the encoders without starting them. A talk stream needs only an audio encoder and reads
// no configuration; any other stream takes its entry of the host's encode configuration, keeps it,
// derives the switches and audio tracks from it, then shares a video encoder and up to two audio
// encoders. Returns 0, or -1 when something it needs is missing.
int CLocalLiveStreamSource::init_local_encoder()
{
    if (m_subtype == talkStream) {
        {
            // The SDP lock is let go before m_encoderMutex is taken below. Elsewhere m_sdpMutex is
            // taken inside m_encoderMutex, so holding it across that lock would turn the order
            // round and could deadlock.
            Fundus::CGuard guard(m_sdpMutex);
            changeEncoding([](LiveEncoding& e) {
                e.audio.channelCount = 1;
                e.audio.tracks[0].configured = 1;
            });
        }
        m_encodeConfig.audioEnable = true;
        Fundus::CGuard guard(m_encoderMutex);
        // A repeated call keeps the encoder it already has.
        if (m_audioInfo[0].audioEnc)
            return 0;
        m_audioInfo[0].audioEnc = shareAudioEncoder(m_channelNo, talkStream);
        if (m_audioInfo[0].audioEnc)
            return 0;
        FLUMEN_LOG(logInfo, "[%p], no audio encode, channelNo:%d, subtype:%d \n", static_cast<void*>(this),
                   m_channelNo, m_subtype);
        return -1;
    }
    auto encode = Component::getComponentInstance<Media::IEncode>(Component::ClassID::local, Component::ServerInfo::none);
    if (!encode) {
        FLUMEN_LOG(logError, "[%p], get encode manager fail! \n", static_cast<void*>(this));
        addErrInfo("getComponentInstance IEncode null");
        return -1;
    }
    Json::Value streams;
    if (!encode->getRealEncode(m_channelNo, streams)) {
        FLUMEN_LOG(logError, "[%p], get Encode config failed, m_channelNo:%d \n", static_cast<void*>(this), m_channelNo);
        addErrInfo("getRealEncode fail");
        return -1;
    }
    const int type = m_videoInfo.subtype;
    // The configuration is an array with one entry per subtype: with three entries, 0 to 2 pass.
    // The sign is tested first because the cast would turn -1 into a huge index.
    if (type < 0 || !streams.isArray() || static_cast<Json::ArrayIndex>(type) >= streams.size()) {
        FLUMEN_LOG(logError, "[%p], invaild m_videoInfo.subtype:%d \n", static_cast<void*>(this), type);
        addErrInfo("subtype invalid");
        return -1;
    }
    {
        Fundus::CGuard guard(m_encodeConfig.mutex);
        // Kept as the state that onEncodeConfig compares a later configuration with. Without it,
        // that method finds no difference and does nothing.
        m_encodeConfig.config = shareEncodeConfig(streams[type]);
    }
    if (update_config(streams[type]) < 0) {
        FLUMEN_LOG(logError, "[%p], get_config failed \n", static_cast<void*>(this));
        addErrInfo("encode config invalid");
        return -1;
    }
    // Has to follow update_config, which sets the audio switch and the track count that
    // init_audioSdp reads.
    if (m_audioWeakCheck)
        init_audioSdp(streams[type]);
    Fundus::CGuard guard(m_encoderMutex);
    if (m_encodeConfig.videoEnable) {
        // The encoder is looked up into a local first, so that m_videoEncMutex covers just the
        // assignment of the pointer.
        SharedVideoEncoder enc = shareVideoEncoder(m_channelNo, m_videoInfo.subtype);
        {
            Fundus::CGuard ptr(m_videoEncMutex);
            m_videoInfo.videoEnc = enc;
        }
        if (!m_videoInfo.videoEnc) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> videoEnc getComponentInstance failed! \n",
                       static_cast<void*>(this), m_channelNo, m_subtype);
            addErrInfo("getComponentInstance videoEnc fail");
            return -1;
        }
    }
    int channelCount = 0;
    {
        // The count is copied out under the SDP lock and the lock dropped, because
        // get_audio_encoders takes m_sdpMutex itself.
        Fundus::CGuard sdp(m_sdpMutex);
        channelCount = encoding().audio.channelCount;
    }
    if (m_encodeConfig.audioEnable && channelCount >= 1 && get_audio_encoders(false) < 0)
        return -1;
    // Reached with nothing to play when both switches are off, or when video is off and the weak
    // check let a missing audio encoder pass.
    if (!m_videoInfo.videoEnc && !m_audioInfo[0].audioEnc && !m_audioInfo[1].audioEnc) {
        FLUMEN_LOG(logWarn, "[%p], audio and video all unenable, create encoder failed: channel:%d subtype:%d\n",
                   static_cast<void*>(this), m_channel, m_subtype);
        addErrInfo("create encoder fail");
        return -1;
    }
    return 0;
}

// Called with m_encoderMutex held.
int CLocalLiveStreamSource::get_audio_encoders(bool startNow)
{
    // Works on a copy, so that m_sdpMutex is not held while encoders are looked up or started.
    AudioEncodeInfo info;
    {
        Fundus::CGuard guard(m_sdpMutex);
        info = encoding().audio;
    }
    for (int k = 0; k < info.channelCount && k < maxAudioTracks; ++k) {
        // The device channel is the track's number plus a common offset, which update_config sets
        // as a pair. A list [2, 5] gives tracks 2 and 5 with offset 0; a mixed list starting with
        // 3 gives track 0 with offset 3. A list entry that is no integer is stored as -1 and
        // skipped here.
        const int ch = info.tracks[k].channelNo + m_audioChannelNo;
        if (!info.tracks[k].configured || ch < 0)
            continue;
        // Takes the first empty slot, so slots still filled are never replaced: a caller that
        // wants other channels must reset them first. With both filled, further tracks get no
        // encoder.
        LocalAudioInfo* slot = !m_audioInfo[0].audioEnc ? &m_audioInfo[0] : !m_audioInfo[1].audioEnc ? &m_audioInfo[1] : nullptr;
        if (!slot)
            continue;
        slot->audioEnc = shareAudioEncoder(ch, m_subtype);
        // On initialisation a missing encoder fails the whole source unless the weak check is on.
        // In a running source (startNow) it is only logged, and the other tracks still get theirs.
        if (!startNow) {
            if (slot->audioEnc)
                continue;
            if (m_audioWeakCheck) {
                FLUMEN_LOG(logInfo, "[%p], <channel:%d subtype:%d> audioWeakCheck \n", static_cast<void*>(this), ch,
                           m_subtype);
                continue;
            }
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> audioEnc getComponentInstance failed! \n",
                       static_cast<void*>(this), ch, m_subtype);
            addErrInfo("getComponentInstance AudioEnc fail");
            return -1;
        }
        if (slot->audioEnc) {
            const bool ok = slot->audioEnc->start(audioProc());
            FLUMEN_LOG(logInfo, "[%p], m_audioInfo[%d].audioEnc->start, ret = %d, audioChannel:%d, m_subtype:%d \n",
                       static_cast<void*>(this), static_cast<int>(slot - m_audioInfo), ok ? 1 : 0, ch, m_subtype);
        } else {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> audioEnc getComponentInstance failed! \n",
                       static_cast<void*>(this), ch, m_subtype);
        }
    }
    return 0;
}

// Derives the two switches, the mix flag, the audio tracks and the channel offset from one
// stream's configuration. It takes m_sdpMutex itself, so it must not be called with that lock
// held. Returns -1 when a required switch is not a boolean.
int CLocalLiveStreamSource::update_config(const Json::Value& config)
{
    if (!hasBool(config, "VideoEnable")) {
        FLUMEN_LOG(logError, "[%p], video config invaild: [%s] \n", static_cast<void*>(this), styled(config).c_str());
        return -1;
    }
    m_encodeConfig.videoEnable = config["VideoEnable"].asBool();
    if (hasBool(config, "AudioEnable")) {
        m_encodeConfig.audioEnable = config["AudioEnable"].asBool();
    } else if (!m_audioWeakCheck) {
        FLUMEN_LOG(logError, "[%p], audio config invaild: [%s] \n", static_cast<void*>(this), styled(config).c_str());
        return -1;
    } else {
        FLUMEN_LOG(logInfo, "[%p], audioWeakCheck \n", static_cast<void*>(this));
        m_encodeConfig.audioEnable = false;
    }
    // A device without audio inputs overrules the configuration: with "AudioEnable" true and 0 or
    // -1 inputs, audio is off, and the SDP does not wait for an audio frame that would not come.
    const int inputs = audioInputCount();
    if (inputs <= 0)
        m_encodeConfig.audioEnable = false;
    FLUMEN_LOG(logDebug, "[%p], audio_channnel_num:%d, config: [%s] \n", static_cast<void*>(this), inputs < 0 ? 0 : inputs,
               styled(config).c_str());
    Fundus::CGuard guard(m_sdpMutex);
    // The tracks are changed in a copy and put back in one piece by keep(), which every return
    // below goes through. m_sdpMutex is held from here to the end, so no other holder of the lock
    // sees tracks half reset.
    AudioEncodeInfo audioInfo = encoding().audio;
    auto keep = [&] {
        changeEncoding([&](LiveEncoding& e) { e.audio = audioInfo; });
        return 0;
    };
    // Tracks dropped from the list must not stay configured from the previous one. The other track
    // fields are left alone; onEncodeConfig clears them when it finds a change.
    for (AudioTrackInfo& t : audioInfo.tracks) {
        t.configured = 0;
        t.channelNo = -1;
    }
    // nullSingleton() lets a missing part be bound as a reference like a present one, and reads
    // through a const Value add no member to the configuration.
    const Json::Value& audio = config.isObject() ? config["Audio"] : Json::Value::nullSingleton();
    // Without a boolean "Mix" the previous setting stays in force.
    if (audio.isObject() && audio.isMember("Mix") && audio["Mix"].isBool())
        m_audioMix = audio["Mix"].asBool();
    const Json::Value& channels = audio.isObject() ? audio["Channels"] : Json::Value::nullSingleton();
    if (channels.isArray() && !channels.empty()) {
        // Mixed audio is a single track whatever the length of the list; just the first entry
        // counts, as the channel to take the mix from.
        if (m_audioMix) {
            audioInfo.channelCount = 1;
            audioInfo.tracks[0].configured = 1;
            audioInfo.tracks[0].channelNo = 0;
            m_audioChannelNo = channels[0].isInt() ? channels[0].asInt() : 0;
            FLUMEN_LOG(logDebug, "[%p], [subtype=%d] Mixed audioChannelNO=%d\n", static_cast<void*>(this), m_subtype,
                       m_audioChannelNo);
            return keep();
        }
        const int size = static_cast<int>(channels.size());
        // At most the tracks a description can hold.
        audioInfo.channelCount = size < 4 ? size : 4;
        for (int i = 0; i < size && i < maxAudioTracks; ++i) {
            audioInfo.tracks[i].configured = 1;
            audioInfo.tracks[i].channelNo = channels[i].isInt() ? channels[i].asInt() : -1;
            FLUMEN_LOG(logDebug, "[%p], subtype:%d,i:%d, audioChannelNO:%d \n", static_cast<void*>(this), m_subtype, i,
                       audioInfo.tracks[i].channelNo);
        }
        // The tracks hold the device's channel numbers themselves here, so an offset left from a
        // mixed configuration would shift them all.
        m_audioChannelNo = 0;
        return keep();
    }
    // With no list, or an empty one, the audio comes from the input with the same number as the
    // video channel: track 0 plus offset m_channelNo.
    audioInfo.channelCount = 1;
    audioInfo.tracks[0].configured = 1;
    audioInfo.tracks[0].channelNo = 0;
    m_audioChannelNo = m_channelNo;
    return keep();
}

// Fills the audio description from the configuration instead of from an audio frame, so that the
// first key frame is enough to build the SDP. It returns 0 in every case: unusable audio settings
// turn audioEnable off, and the stream goes on with video alone.
int CLocalLiveStreamSource::init_audioSdp(const Json::Value& config)
{
    if (!m_encodeConfig.audioEnable)
        return 0;
    const Json::Value& audio = config.isObject() ? config["Audio"] : Json::Value::nullSingleton();
    if (!audio.isObject() || !audio["Compression"].isString() || !audio["Frequency"].isInt()) {
        FLUMEN_LOG(logInfo, "[%p], audio encode config invalid \n", static_cast<void*>(this));
        m_encodeConfig.audioEnable = false;
        return 0;
    }
    const int mode = audio["Mode"].isInt() ? audio["Mode"].asInt() : 0;
    FLUMEN_LOG(logDebug, "[%p], get audio mode %d\n", static_cast<void*>(this), mode);
    int type = 0;
    const std::string name = audio["Compression"].asString();
    if (COXAudioHeader::getEncodeTypeByName(name.c_str(), &type, mode) < 0) {
        FLUMEN_LOG(logInfo, "[%p], unsupport audio encode type:%s\n", static_cast<void*>(this), name.c_str());
        m_encodeConfig.audioEnable = false;
        return 0;
    }
    const int inputs = audioInputCount();
    // An unknown number of inputs (-1) is described as one channel.
    const uint32_t channels = inputs < 0 ? 1u : static_cast<uint32_t>(inputs);
    Fundus::CGuard guard(m_sdpMutex);
    changeEncoding([&](LiveEncoding& e) {
        for (int i = 0; i < e.audio.channelCount && i < maxAudioTracks; ++i) {
            AudioTrackInfo& t = e.audio.tracks[i];
            t.configured = 1;
            t.initialised = 1;
            t.encodeType = static_cast<uint32_t>(type);
            t.sampleRate = static_cast<uint32_t>(audio["Frequency"].asInt());
            t.audioChannels = channels;
        }
        // Marks the audio as described: init_encode_info then neither waits for an audio frame nor
        // learns from one.
        e.audio.valid = 1;
    });
    return 0;
}

// Follows a new configuration in a running source: applies the switches, finds out what differs
// from the kept configuration, starts or stops just the encoders concerned, and has the next
// frames rebuild the SDP. Audio and video are handled apart, so a change in one leaves the other's
// encoders running.
void CLocalLiveStreamSource::onEncodeConfig(int channel, const Json::Value& streams)
{
    // Counts the callbacks under way; the destructor lowers the count on every return. It is
    // raised before m_stopCount is read, so a callback that gets past that test is already
    // counted.
    struct Running {
        std::atomic<int64_t>& counter;
        explicit Running(std::atomic<int64_t>& c) : counter(c) { ++counter; }
        ~Running() { --counter; }
    } running(m_configRunning);
    if (m_stopCount >= 1)
        return;
    const int type = m_videoInfo.subtype;
    if (channel != m_channelNo || type < 0 || !streams.isArray() ||
        static_cast<Json::ArrayIndex>(type) >= streams.size()) {
        FLUMEN_LOG(logError,
                   "[%p], channel is not same Or m_subtype error , channel=%d, m_channel=%d m_subtype = %d \n",
                   static_cast<void*>(this), channel, m_channel, m_subtype);
        return;
    }
    Json::Value fresh, old;
    {
        Fundus::CGuard guard(m_encodeConfig.mutex);
        // Both configurations are copied under the lock and compared after it is released. With
        // none kept, old stays null, every comparison below is skipped and the call ends as
        // unchanged.
        fresh = streams[type];
        if (m_encodeConfig.config)
            old = *m_encodeConfig.config;
        if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
            FLUMEN_LOG(logConsole, "[%p], chan[%d], subtype[%d] format_new:%s \n", static_cast<void*>(this), channel,
                       m_subtype, styled(fresh).c_str());
        // Has to run before the comparison, which reads the resulting audioEnable. m_sdpMutex is
        // taken inside the configuration lock here.
        update_config(fresh);
    }
    // Only one kind of audio change is acted on, the furthest reaching first: the switch, then the
    // channels, then the format. A switch change renews the encoders anyway, so the later tests
    // are not made.
    int kind = AudioChange::none;
    bool videoChange = false;
    if (fresh.isObject() && old.isObject() && fresh.isMember("AudioEnable") && fresh.isMember("VideoEnable") &&
        old.isMember("AudioEnable") && old.isMember("VideoEnable")) {
        if (fresh["AudioEnable"] != old["AudioEnable"]) {
            // Uses the derived switch, not the configured one: "AudioEnable" going from false to
            // true on a device without inputs counts as disabled, and no encoder is asked for.
            kind = m_encodeConfig.audioEnable ? AudioChange::enabled : AudioChange::disabled;
            FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> audio enable exchange!\n", static_cast<void*>(this),
                       channel, m_subtype);
        }
        if (fresh["VideoEnable"] != old["VideoEnable"]) {
            videoChange = true;
            FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> video enable exchange !\n", static_cast<void*>(this),
                       channel, m_subtype);
        }
    }
    const Json::Value& newAudio = fresh.isObject() ? fresh["Audio"] : Json::Value::nullSingleton();
    const Json::Value& oldAudio = old.isObject() ? old["Audio"] : Json::Value::nullSingleton();
    if (kind == AudioChange::none && newAudio.isObject() && oldAudio.isObject() && newAudio["Channels"].isArray() &&
        oldAudio["Channels"].isArray()) {
        const Json::Value& a = newAudio["Channels"];
        const Json::Value& b = oldAudio["Channels"];
        if (a.size() != b.size()) {
            FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> audio count exchange!\n", static_cast<void*>(this),
                       channel, m_subtype);
            kind = AudioChange::channels;
        } else {
            // Entries are compared by position, so [0, 1] becoming [1, 0] is a change: the order
            // decides which encoder takes which slot.
            for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
                if (a[i].asInt() != b[i].asInt()) {
                    FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> the channelcount of audio channelinfo exchange!\n",
                               static_cast<void*>(this), channel, m_subtype);
                    kind = AudioChange::channels;
                    break;
                }
            }
        }
    }
    // Only needed with the weak check, where the audio description comes from the configuration.
    // Otherwise checkFormatChange notices a new format from the audio frames themselves.
    if (kind == AudioChange::none && m_audioWeakCheck && newAudio.isObject() && fresh["AudioEnable"].isBool() &&
        fresh["AudioEnable"].asBool() && oldAudio.isObject() && newAudio.isMember("Compression") &&
        newAudio.isMember("Frequency") && oldAudio.isMember("Compression") && oldAudio.isMember("Frequency") &&
        (newAudio["Compression"] != oldAudio["Compression"] || newAudio["Frequency"] != oldAudio["Frequency"])) {
        FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> audio encode exchange!\n", static_cast<void*>(this), channel,
                   m_subtype);
        kind = AudioChange::format;
    }
    if (kind == AudioChange::none && !videoChange) {
        FLUMEN_LOG(logInfo, "[%p], have not change. \n", static_cast<void*>(this));
        return;
    }
    // The channel's memory describes the stream to a source from earlier frames
    // (describeFromChannel); those noted so far belong to the old configuration.
    if (m_channelMemory)
        m_channelMemory->forget();
    // Read once, before anything is changed, so that the log line and the decision at the end rest
    // on the same state.
    const int state = m_initFlag;
    const bool building = sdpNotBuilt(state);
    if (building)
        FLUMEN_LOG(logInfo, "[%p], <channel:%d,subtype:%d> encode exchange in init processing sdp!\n",
                   static_cast<void*>(this), channel, m_subtype);
    {
        Fundus::CGuard guard(m_encodeConfig.mutex);
        m_encodeConfig.config = shareEncodeConfig(fresh);
    }
    // Held to the end, as get_audio_encoders requires. m_sdpMutex is taken inside it, for short
    // stretches.
    Fundus::CGuard encoders(m_encoderMutex);
    if (videoChange) {
        {
            Fundus::CGuard guard(m_sdpMutex);
            // Makes the next key frame be learnt afresh, since init_encode_info skips a
            // description still marked valid. With video turned off, it also keeps the video out
            // of the rebuilt SDP.
            changeEncoding([](LiveEncoding& e) { e.video.valid = 0; });
        }
        if (!m_encodeConfig.videoEnable) {
            // The encoder is stopped but the pointer kept, so turning video on again starts the
            // same one. Audio slots are emptied instead, since their channels may differ next
            // time.
            if (m_videoInfo.videoEnc) {
                const bool ok = m_videoInfo.videoEnc->stop(videoProc());
                FLUMEN_LOG(logInfo, "[%p], video encode disable, ret = %d \n", static_cast<void*>(this), ok ? 1 : 0);
            }
        } else {
            if (!m_videoInfo.videoEnc) {
                SharedVideoEncoder enc = shareVideoEncoder(m_channelNo, m_videoInfo.subtype);
                Fundus::CGuard ptr(m_videoEncMutex);
                m_videoInfo.videoEnc = enc;
            }
            if (m_videoInfo.videoEnc) {
                const bool ok = m_videoInfo.videoEnc->start(videoProc());
                FLUMEN_LOG(logInfo, "[%p], video encode enable, ret = %d \n", static_cast<void*>(this), ok ? 1 : 0);
            }
        }
    }
    if (kind != AudioChange::none) {
        {
            Fundus::CGuard guard(m_sdpMutex);
            changeEncoding([](LiveEncoding& e) {
                for (AudioTrackInfo& t : e.audio.tracks)
                    t.initialised = 0;
                e.audio.valid = 0;
            });
        }
        // Has to follow the clearing above, which would otherwise wipe the description this fills
        // in.
        if (m_audioWeakCheck)
            init_audioSdp(fresh);
        if (kind != AudioChange::format) {
            // Both slots are emptied, even for channels that stay: get_audio_encoders fills only
            // empty slots, and with the old encoders left in place a new channel list would have
            // no effect.
            for (int i = 0; i < 2; ++i) {
                if (!m_audioInfo[i].audioEnc)
                    continue;
                const bool ok = m_audioInfo[i].audioEnc->stop(audioProc());
                m_audioInfo[i].audioEnc.reset();
                FLUMEN_LOG(logInfo, "[%p], audio[%d] encode disable, ret = %d \n", static_cast<void*>(this), i,
                           ok ? 1 : 0);
            }
        }
        // After "disabled", or a new channel list while audio is off, the slots stay empty.
        if (kind == AudioChange::enabled || (kind == AudioChange::channels && m_encodeConfig.audioEnable))
            get_audio_encoders(true);
    }
    // Set last, once the old descriptions are invalid: a frame that saw it earlier could rebuild
    // the SDP from the old values. A source still waiting for its first SDP keeps its state, so
    // that initSdpFrom reports success and readiness rather than a change.
    if (!building)
        m_initFlag = sdpRebuild;
}

// Stops the encoders but keeps their pointers. The modifier comes last because the encoders'
// frames pass through it in deliver.
void CLocalLiveStreamSource::stop_all_encoder()
{
    FLUMEN_LOG(logInfo, "[%p], CLocalLiveStreamSource::stop_all_encoder. \n", static_cast<void*>(this));
    Fundus::CGuard guard(m_encoderMutex);
    if (m_videoInfo.videoEnc)
        m_videoInfo.videoEnc->stop(videoProc());
    for (LocalAudioInfo& a : m_audioInfo)
        if (a.audioEnc)
            a.audioEnc->stop(audioProc());
    if (m_modifier) {
        m_modifier->stop();
        CStreamModifierHelper::instance().clearDecodeInfo(m_srcId->c_str(), m_modifier.get());
    }
}

} // namespace Ostrel::Flumen
