// The two audio directions of a talkback server session.
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"
#include "Rtsp/HttpTalkBack/TalkTransport.h"
#include "Rtsp/RtspDefs.h"
#include "StreamSink/SharedTalkDecoder.h"

namespace Ostrel::Flumen {

bool CHttpTalkbackSvrSession::startEncDec()
{
    void* self = static_cast<void*>(this);
    const Media::IDevAudioEnc::PacketProc proc(&CHttpTalkbackSvrSession::on_encod_audio, this);
    for (int channel = 0; channel < 2; ++channel) {
        if (m_audioEnc[channel])
            continue;
        auto encoder = Component::getComponentInstance<Media::IDevAudioEnc>(
            Component::ClassID::local, Component::ServerInfo::none, channel, StreamSubtype::talkback);
        if (encoder && encoder->start(proc)) {
            m_audioEnc[channel] = std::move(encoder);
            continue;
        }
        // Talk goes on without the device's voice of this input.
        if (channel == 0)
            FLUMEN_LOG(logWarn, "[%p], get and start audio enc failed, audio_enc: %p\n", self,
                       static_cast<void*>(encoder.get()));
        else
            FLUMEN_LOG(logWarn, "[%p], get and start audio enc1 failed, audio_enc1: %p\n", self,
                       static_cast<void*>(encoder.get()));
    }
    if (m_audioDec)
        return true;
    auto decoder = Component::getComponent<Media::IAudioDec>(Component::ClassID::local, Component::ServerInfo::none);
    if (!decoder) {
        FLUMEN_LOG(logError, "[%p], get audio decode failed\n", self);
        return false;
    }
    bool startFailed = false;
    Media::IDevAudioDec* device = acquireTalkDecoder(
        *decoder, Media::IAudioDec::EventProc(&CHttpTalkbackSvrSession::on_interrupt_speak, this), startFailed);
    if (startFailed) {
        FLUMEN_LOG(logError, "[%p], start audio dec failed, audio_dec: %p. need close talk \n", self,
                   static_cast<void*>(device));
        return false;
    }
    if (!device) {
        FLUMEN_LOG(logError, "[%p], get audio dec failed, audio_dec: %p \n", self, static_cast<void*>(device));
        return false;
    }
    m_audioDec = device;
    m_audioDecOwner = std::move(decoder);
    return true;
}

void CHttpTalkbackSvrSession::stopDecoder()
{
    if (!m_audioDec)
        return;
    Media::IDevAudioDec* device = m_audioDec;
    m_audioDec = nullptr;
    FLUMEN_LOG(logInfo, "[%p], stop audio_dec:%p\n", static_cast<void*>(this), static_cast<void*>(device));
    releaseTalkDecoder(device);
}

void CHttpTalkbackSvrSession::stopEncDec()
{
    void* self = static_cast<void*>(this);
    const Media::IDevAudioEnc::PacketProc proc(&CHttpTalkbackSvrSession::on_encod_audio, this);
    for (int channel = 0; channel < 2; ++channel) {
        if (!m_audioEnc[channel])
            continue;
        FLUMEN_LOG(logInfo, channel == 0 ? "[%p], stop audio_enc:%p\n" : "[%p], stop audio_enc1:%p\n", self,
                   static_cast<void*>(m_audioEnc[channel].get()));
        // Returns once no packet of ours is being delivered.
        m_audioEnc[channel]->stop(proc);
    }
}

void CHttpTalkbackSvrSession::on_encod_audio(int channel, Memory::CPacket& packet)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_stateMutex);
    if (m_state != stateTalking) {
        FLUMEN_LOG(logDebug, "[%p], talk have't been started or have't been stopped, data will be dropped\n", self);
        return;
    }
    if (!packet.valid()) {
        FLUMEN_LOG(logWarn, "[%p], invalid audio data, igored.\n", self);
        return;
    }
    const Corsa::CMediaFrame frame(packet);
    if (frame.getType() != Corsa::FrameType::audio) {
        FLUMEN_LOG(logWarn, "[%p], filter data, packet [type=%c] is not audio,  will be dropped\n", self,
                   frame.getType());
        return;
    }
    // Under the state lock: the end cannot take the transport away meanwhile.
    send_audio(channel, frame);
}

int CHttpTalkbackSvrSession::send_audio(int channel, const Corsa::CMediaFrame& frame)
{
    Stream::CMediaFrame head(TalkWire::packetHeadSize);
    if (!head.valid() || !m_transport || frame.size() > UINT32_MAX) {
        FLUMEN_LOG(logError, "[%p], send audio failed, insufficient packet pool's memory\n", static_cast<void*>(this));
        return -1;
    }
    uint8_t bytes[TalkWire::packetHeadSize];
    TalkWire::writePacketHead(bytes, static_cast<uint8_t>(channel), static_cast<uint32_t>(frame.size()));
    head.append(bytes, sizeof bytes);
    Corsa::CMediaFrame framed(frame);
    framed.setExtHead(head);
    return m_transport->sendMedia(0, framed, 1);
}

void CHttpTalkbackSvrSession::on_recv_audio(int, const Corsa::CMediaFrame& frame)
{
    Fundus::CGuard guard(m_sessionMutex);
    if (!frame.valid()) {
        FLUMEN_LOG(logWarn, "[%p], recv invalid audio data\n", static_cast<void*>(this));
        return;
    }
    if (m_audioDec && state() == stateTalking)
        m_audioDec->putBuffer(frame.getBuffer(), static_cast<int>(frame.size()), 1.0f);
}

void CHttpTalkbackSvrSession::on_interrupt_speak(int, int)
{
    FLUMEN_LOG(logDebug, "[%p], recv interrupt signal\n", static_cast<void*>(this));
}

} // namespace Ostrel::Flumen
