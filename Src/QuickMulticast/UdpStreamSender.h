#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <string>

namespace Corsa {
class CTransportChannelIndepent;
class ITransformat;
} // namespace Corsa

namespace Tessel {
class CSockDgram;
}

namespace Ostrel::Flumen {

// RTP send settings: only maxRtpLen means something to the sender.
struct RtpSendConfig {
    int32_t flag = 0;
    int32_t maxRtpLen = 1456;
    int32_t reserved[7] = {};
};

// The uniform (paced) send policy: policy 2 paces; bitrate and bitrateCtrl
// come from the encoder settings.
struct VrqUniformPolicy {
    int32_t policy = Corsa::sendPolicyUniform;
    int32_t maxDelay = 30;
    int32_t slot = 0;
    int32_t more[6] = {};
    int32_t bitrate = 0;
    int32_t bitrateCtrl = 0;
    int32_t reserved[6] = {};
};
static_assert(sizeof(VrqUniformPolicy) == 17 * 4);

struct EncodeTrackConfig {
    int32_t trackId = -1; // SdpTrack: video, or the first or second audio
    char name[24] = {};
    uint8_t keyFrameOnly = 0;
    int32_t frequency = 0;
};

// Private frames to RTP, sent from given UDP sockets to given addresses, one
// data channel per media index (0..7). Callers serialise the operations.
class FLUMEN_INTERNAL IUdpStreamSender {
public:
    static constexpr int maxMedia = 8;

    virtual void destroy() = 0;
    virtual bool attach(const Memory::TSharedPtr<Tessel::CSockDgram>& sock, int mediaIndex, const char* remoteIP,
                        int remotePort, bool flag);
    virtual bool attach(int descriptor, int mediaIndex, const char* remoteIP, int remotePort, bool flag) = 0;
    virtual bool detach(int mediaIndex) = 0;
    virtual bool put(int mediaIndex, Corsa::CMediaFrame frame) = 0;
    virtual int getMediaNumFromSdp(const char* sdp, int32_t trackIds[maxMedia]) = 0;
    virtual int setEncodeConfigToPackpacket(const EncodeTrackConfig records[maxMedia], int32_t trackIds[maxMedia]) = 0;
    virtual int setChannelInfo(int channel, int streamType) = 0;
    virtual int setConfig(int id, const void* value, int length);
    virtual int setRtpConfig(const RtpSendConfig& config) = 0;
    virtual ~IUdpStreamSender();
    virtual int setVrqUniformPolicy(const VrqUniformPolicy& policy);
    FUNDUS_RESERVED_SLOTS(20)
};

class FLUMEN_INTERNAL CUdpStreamSender : public IUdpStreamSender {
public:
    enum ConfigId : int { configWorkMode = 1, configUdpSndBufLen = 2, configUdpConnect = 3, configTos = 4 };
    static constexpr int rtpRaw = Corsa::formRtp; // the one destination form it sends
    // WorkMode: handed to the transformat as its parameter type; the
    // media-order mode also takes each media's track id from its position.
    enum WorkMode : int32_t { workModeDirectedUrlTracks = 0, workModeUrlTracks = 2, workModeMediaOrder = 3 };

    CUdpStreamSender();
    CUdpStreamSender(const Memory::TSharedPtr<Corsa::CTransportChannelIndepent>& channel, int destinationType);

    void destroy() override;
    using IUdpStreamSender::attach;
    bool attach(const Memory::TSharedPtr<Tessel::CSockDgram>& sock, int mediaIndex, const char* remoteIP,
                int remotePort, bool flag) override;
    bool attach(int descriptor, int mediaIndex, const char* remoteIP, int remotePort, bool flag) override;
    bool detach(int mediaIndex) override;
    bool put(int mediaIndex, Corsa::CMediaFrame frame) override;
    int getMediaNumFromSdp(const char* sdp, int32_t trackIds[maxMedia]) override;
    int setEncodeConfigToPackpacket(const EncodeTrackConfig records[maxMedia], int32_t trackIds[maxMedia]) override;
    int setChannelInfo(int channel, int streamType) override;
    int setConfig(int id, const void* value, int length) override;
    int setRtpConfig(const RtpSendConfig& config) override;
    int setVrqUniformPolicy(const VrqUniformPolicy& policy) override;

    // For tests.
    bool hasTransformat();
    bool keyFrameOnly() const { return m_keyFrameOnly; }
    std::string lastSdp();

protected:
    ~CUdpStreamSender() override;

private:
    int creatTransformat(const char* sdp);
    int trackIdOf(int mediaIndex, const std::string& url) const;
    void send_frame(int mediaIndex, Corsa::CMediaFrame& frame);
    void buildChannelPolicy(void* policy) const;

    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_transport_channel_ind;
    Corsa::ITransformat* transFormat = nullptr;
    Fundus::CMutex m_mutex;
    int32_t dst_pack_type = rtpRaw;
    bool m_keyFrameOnly = false;
    bool m_streamFlag = false;
    int32_t m_channel = 0;
    RtpSendConfig m_rtpConfig;
    VrqUniformPolicy m_policy;
    std::string m_lastSdp;
    bool m_strategyInstalled = false;
    int32_t m_workMode = workModeDirectedUrlTracks;
    int32_t m_udpSndBufLen = 0;
};

} // namespace Ostrel::Flumen
