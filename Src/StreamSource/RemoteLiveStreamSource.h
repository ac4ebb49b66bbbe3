#pragma once

#include "Component/ComPtr.h"
#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Stream/StreamSource.h"
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/StreamSource.h"
#include "Tessel/NetHandler.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class CConfigSupplier;

// The live stream of a remote channel: a channel of this device whose
// pictures come from another device. The frames come from a host
// "StreamSource" reader: the device's own "Local.MediaRealStream" of the
// channel when the host has one, else "<protocol>.MediaRealStream" for the
// remote device that the "RemoteChannel" and "RemoteDevice" tables name.
// The SDP is built from the remote stream's encode description (low
// latency, talk stream, "level" above 1) or from its first frames; the
// source follows the tables while it runs and reports a channel that goes
// away as event 1.
//
// Threads: control operations on the media session's thread, frames on the
// host reader's thread, table changes on the host's notifying thread. stop
// detaches from the host reader through a message to its own reactor
// handler; destroy closes the handler and the reactor's close callback
// deletes the object.
class FLUMEN_INTERNAL CRemoteLiveStreamSource : public Corsa::ILiveStreamSource,
                                                public CStreamSource,
                                                public Tessel::CNetHandler {
public:
    static constexpr int talkStream = 5;
    static constexpr int snapshotStream = 4;
    static constexpr unsigned int stopMessage = 4103;

    // Remote channel number, one-based; null for channel < 1 or no srcId.
    static CRemoteLiveStreamSource* create(int channel, int stream, const char* srcId);
    // The device's own channel number, one-based; 0 / -1.
    int SetChannelNo(int channelNo);

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int getSSRC(uint32_t* ssrc, int& count) override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int getErrinfo(std::string& text, void* context) override;

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // The table observer (public for the configuration supplier's binding).
    int OnConfigUpdate(const std::string& name, const Memory::TSharedPtr<IConfigItems>& record);

    int sdpState() const { return m_initFlag; }

    // What the tables say about this channel.
    struct RemoteServerInfo {
        bool enable = false;
        int32_t remoteChannel = 0;
        int32_t stream = 0;
        std::string address;
        uint16_t port = 0;
        std::string userName;
        std::string password;
        std::string protocolType;
        std::string url_rule;
        std::string class_id;
        std::string serviceType;
        std::string deviceId;
        std::string streamUrl;
    };
    // The reader class id and URL rule of a remote protocol type.
    static void protocolClass(const std::string& protocolType, std::string& classId, std::string& urlRule);

private:
    struct RemoteInitInfo {
        int32_t videoWaitFrames = 60;
        // Audio frames before a source without video so far counts as
        // audio-only: about 2 s of AAC, so that a viewer joining between two
        // key frames of a 2 s GOP is not taken for an audio-only source.
        int32_t audioOnlyFrames = 100;
        int32_t video_count = 0;
        int32_t audio_count = 0;
    };
    struct MediaRef {
        std::atomic<int32_t> mediaIndex{-1987};
        std::atomic<int64_t> count{0};
    };
    enum MediaSlot { slotAudio1 = 0, slotAudio2 = 1, slotVideo = 2, slotAssist = 3, slotMeta = 4 };

    CRemoteLiveStreamSource(int channel, int stream, const char* srcId);
    ~CRemoteLiveStreamSource() override;

    int init_stream_modifier();
    void onModifierEvent(IStreamModifier::EventType type, void* data);
    int get_stream_source();
    int get_server_info(Component::ServerInfo& info);
    bool getValueFromUrl(const char* key, std::string& value);
    int levelOfSource();
    void prepareAudioForProbe();
    // Stops the host reader's delivery and the modifier; `release` also lets
    // the reader go.
    void detachHost(bool release);

    // Part of the frame path (RemoteLiveFramePath.cpp).
    void handle_frame(const Stream::CMediaFrame& packet);
    int initSdpByEncodeFormat();
    int initSdpInfo();
    int init_encode_info(Corsa::CMediaFrame& frame);
    int init_sdp(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    void reportEvent(int event, bool withSdp);
    void reportText(int event, const std::string& text);
    Stream::IStreamSource::FrameProc frameProc();

    Component::TComPtr<Stream::IStreamSource> m_streamSource;
    int32_t m_channel = 0;
    int32_t m_stream = 0;
    CConfigSupplier* m_config_supplier = nullptr;
    RemoteServerInfo m_serverInfo;
    Fundus::CMutex m_serverInfoMutex; // table changes against the look-up
    RemoteInitInfo m_initInfo;
    MediaRef m_mediaRefs[5];
    std::atomic<bool> m_started{false};
    Fundus::CMutex m_stateMutex;
    Fundus::CMutex m_hostMutex; // the reader reference between stop message and destroy
    int32_t m_channelNo = 0;
    std::atomic<bool> m_stopRequested{false};
    std::string m_srcId;
    StreamModifierPtr m_modifier;
    bool m_keyFrameSeen = false;
    uint64_t m_firstVideoTime = 0;
};

} // namespace Ostrel::Flumen
