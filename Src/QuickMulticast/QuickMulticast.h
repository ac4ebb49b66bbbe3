#pragma once

#include "Component/ComPtr.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/IUdpMediaSender.h"
#include "Fundus/Mutex.h"
#include "Memory/Packet.h"
#include "Memory/SharedPtr.h"
#include "QuickMulticast/UdpStreamSender.h"
#include "Stream/MediaFrame.h"
#include "Stream/StreamSource.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Tessel {
class CSockDgram;
}

namespace Ostrel::Flumen {

// The quick multicast sender of one local channel and stream type: the
// host's live source of that stream, one video and one audio destination
// (multicast group or unicast address) with a datagram socket each, and one
// UDP stream sender that turns every frame into RTP for them. The media
// description comes from the host's "Encode" table and follows its changes.
//
// Threads: the operations and the "Encode" change procedure run under the
// object lock; frames arrive on the source's delivery thread, which reads
// the enable flags without the lock and takes it only to hand a frame over.
class FLUMEN_INTERNAL CQuickMulticast : public IUdpMediaSender {
public:
    static constexpr int videoMediaIndex = 0;
    static constexpr int audioMediaIndex = 1;
    static constexpr int firstLocalPort = 20000;
    static constexpr int lastLocalPort = 39999;

    CQuickMulticast(uint32_t channel, uint32_t streamType, uint32_t a, uint32_t b);
    ~CQuickMulticast() override;

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool Start(MEDIA_TYPE type) override;
    bool Stop(MEDIA_TYPE type) override;
    int AddTransfDst(const address_info* list, int count, const char* text) override;
    int DelTransfDst(const address_info* list, int count, const char* text) override;
    int Modify(const address_info newInfo, const address_info oldInfo) override;
    int Clean(MEDIA_TYPE type) override;
    int GetStatus() override;
    int SetConfig(mediasender_config_t id, void* value) override;
    int SetMulticastIF(const address_info info, uint32_t interfaceAddress) override;

    // The media description path (Encode table) and the frame path.
    bool init();
    void on_encode_config(const Json::Value& table, int& result);
    bool update_av_info(const Json::Value& table);
    // Which part of the SDP add_media_info writes.
    enum SdpPart : int { sdpPartAudio = 0, sdpPartVideo = 1 };
    bool add_media_info(SdpPart media);
    void HandleFrame(const Stream::CMediaFrame& packet);
    int merge_video_frame(const Memory::CPacket& packet, Corsa::CMediaFrame& frame);

    // Whether a text names a multicast group; ipv6 tells the family.
    static bool is_multicast_addr(const char* address, bool& ipv6);

    // For tests.
    std::string sdp();
    bool hasSender();
    uint64_t videoFrames() const { return m_videoTotalCount; }
    uint64_t audioFrames() const { return m_audioTotalCount; }
    const RtpSendConfig& rtpConfig() const { return m_rtpConfig; }
    const VrqUniformPolicy& uniformPolicy() const { return m_policy; }

private:
    struct Destination {
        address_info info;
        Memory::TSharedPtr<Tessel::CSockDgram> sock;
        int mediaIndex = 0;
    };

    bool isOpen(const Destination& d) const;
    int guess_local_port(Tessel::CSockDgram& sock, bool ipv6);
    void handToSender();
    bool ensureSender();
    Stream::IStreamSource::FrameProc frameProc();

    uint32_t m_key[4];
    int m_channel;
    int m_stream_type;
    Component::TComPtr<Stream::IStreamSource> m_local_stream;
    Fundus::CRecursiveMutex m_mutex;
    std::atomic<bool> m_audio_enable{false};
    std::atomic<bool> m_video_enable{false};
    int m_audioEncodeType = 0;
    int m_audioFrequency = 0;
    int m_videoEncodeType = 0;
    IUdpStreamSender* m_transmiter = nullptr;
    std::string m_videoSdp;
    std::string m_audioSdp;
    Memory::CPacket m_merge;
    Fundus::CMutex m_mergeMutex;
    Destination m_video;
    Destination m_audio;
    RtpSendConfig m_rtpConfig;
    VrqUniformPolicy m_policy;
    bool m_addMembership = false;
    int32_t m_udpSndBufLen = 0;
    std::atomic<uint64_t> m_videoTotalCount{0};
    std::atomic<uint64_t> m_audioTotalCount{0};
};

} // namespace Ostrel::Flumen
