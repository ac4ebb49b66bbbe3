#pragma once

#include "Flumen/IRtmpPullClient.h"
#include "Rtmp/Client/RtmpClientImpl.h"

#include <atomic>

namespace Ostrel::Flumen {

// Playing over the client engine: the channel with the separator and its
// byte counter, "connect", "createStream" and "play", the media set-up on
// the media session (FLV tags in, private frames out, video index 0 and
// audio 1), acknowledgements of received bytes, and status handling.
class FLUMEN_INTERNAL CRtmpPullClientImpl : public CRtmpClientImpl {
public:
    CRtmpPullClientImpl();
    ~CRtmpPullClientImpl() override;

    int setConfig(int id, const void* value, int length);
    int play(const IRtmpPullClient::FrameProc& proc);
    // No frame reaches the host's procedure once this returns (a call
    // running on another thread is waited for).
    void stopFrames();

    int onSdpEvent(int, const Corsa::TransformatParameterEx*) override { return 0; }
    int onOtherEvent(int, const Corsa::EventParameter*) override { return 0; }

protected:
    int create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag) override;
    int sendConnectMsg() override;
    int process_invoke_connect_result(Variant& message) override;
    int process_invoke_createstream_result(Variant& message) override;
    int process_invoke_onstatus(Variant& message) override;
    int process_peerbandwidth(Variant& message) override;

private:
    int create_media();
    void recvLenProc(unsigned int n);
    void frameProc(int mediaIndex, Corsa::CMediaFrame& frame);

    int m_recvBufferSize = 0;
    IRtmpPullClient::FrameProc m_frameProc;
    // Held while the procedure runs; recursive, so that the procedure may
    // close the client.
    Fundus::CRecursiveMutex m_frameProcMutex;
    std::atomic<uint32_t> m_bandWidth{10000000};
    uint32_t m_recvBytes = 0;
    uint32_t m_sendBytes = 0;
};

} // namespace Ostrel::Flumen
