#pragma once

#include "Corsa/ILiveStreamSource.h"
#include "Rtmp/Client/RtmpClientImpl.h"

#include <atomic>

namespace Ostrel::Flumen {

class CRtmpPushStreamSource;

// Publishing over the client engine: "connect" with the push client's
// object, then Set Chunk Size, "releaseStream", "FCPublish",
// "createStream" and "publish"; a media session whose only source is the
// push stream source, configured with one RTMP track per medium once the
// source has its SDP (metadata first).
class FLUMEN_INTERNAL CRtmpPushClientImpl : public CRtmpClientImpl {
public:
    static constexpr int defaultChunkSize = 4096;

    CRtmpPushClientImpl();
    ~CRtmpPushClientImpl() override;

    int setConfig(int id, const void* value, int length);
    int addMedia(int kind, const void* description);
    int inputData(Corsa::CMediaFrame& frame);
    int GetStatisticInfo(int type, void* buffer, int length);

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;

protected:
    int create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag) override;
    int sendConnectMsg() override;
    int process_invoke_connect_result(Variant& message) override;
    int process_invoke_createstream_result(Variant& message) override;
    int process_invoke_onstatus(Variant& message) override;
    int process_invoke_onbwcheck(Variant& message) override;

private:
    // "releaseStream" or "FCPublish": null and the play path.
    int sendStreamCommand(const char* name);
    int create_media();
    int config_media(int kind, const std::string& sdp);
    Corsa::ILiveStreamSource* create_push_source(const char* content);
    int setupMedia(const Corsa::TransformatParameterEx* param);
    int failPush(int type);

    // Set by create_push_source on the host's or reactor's thread, read by
    // the host's InputData and addMedia.
    std::atomic<CRtmpPushStreamSource*> m_pushSource{nullptr};
    bool m_option14 = true;
    int m_chunkSize = defaultChunkSize;
    int m_sendBufferSize = 0;
    bool m_enhancedRtmp = false;
    bool m_option2 = false;
    std::atomic<uint64_t> m_flowBytes{0};
    bool m_abnormalFails = false;
    std::string m_dataSourceId;
};

} // namespace Ostrel::Flumen
