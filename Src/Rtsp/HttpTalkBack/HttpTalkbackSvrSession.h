#pragma once

#include "Component/ComPtr.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/IHttpTalkbackSvrSession.h"
#include "Fundus/Mutex.h"
#include "Media/IAudioDec.h"
#include "Media/IDevAudioEnc.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class CTalkTransport;
class IAuthModule;

// The device's end of one talkback connection: Digest login (the account
// needs the voice right), then the device's talk audio (encoders of audio
// inputs 0 and 1) to the client and the client's audio into the host's
// decoder, until the connection fails.
//
// Threads: init runs on the hand-over's thread; requests, client audio and
// the end come on the transport's thread; device audio on the encoders'
// threads. The session mutex keeps init and the transport's callbacks
// apart, the state lock orders device audio against the start and the end.
// The end destroys the transport; the session deletes itself on its own
// handler once the transport is gone, so never under a callback into it.
class FLUMEN_INTERNAL CHttpTalkbackSvrSession : public IHttpTalkbackSvrSession, public Tessel::CNetHandler {
public:
    // What deal_request makes of a request: accepted, answered 401 (the
    // credentials are missing or wrong), or refused with 403.
    enum RequestVerdict : int { requestAccepted = 0, requestChallenged = -1, requestRefused = -2 };

    enum State : uint32_t { stateNew = 0, stateTalking = 1, stateStopped = 3 };

    CHttpTalkbackSvrSession();

    // Lets go of the creator's hold (the component reference).
    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool init(const Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length) override;

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // Sessions made and not yet deleted (for the host's statistics and tests).
    static int liveSessions();

private:
    ~CHttpTalkbackSvrSession() override;

    // Transport callbacks.
    void on_recv_audio(int channel, const Corsa::CMediaFrame& frame);
    void on_recv_request(const Corsa::CMediaFrame& frame);
    void on_exception(int code);
    // Host callbacks.
    void on_encod_audio(int channel, Memory::CPacket& packet);
    void on_interrupt_speak(int event, int value);

    bool setupTransport(const Memory::TSharedPtr<Tessel::CSock>& sock);
    void recordClientAddress(const Memory::TSharedPtr<Tessel::CSock>& sock);
    // RequestVerdict.
    int deal_request(const std::string& request);
    int process_authority(const std::string& request);
    int makeChallenge(const std::string& request);
    // Answers an accepted request by the state: 200, or 403 when audio
    // cannot be opened or the talk has ended. True for 200.
    bool answerAccepted();
    bool startEncDec();
    void stopEncDec();
    // The last session using the host's decoder device stops and releases it.
    void stopDecoder();
    int send_audio(int channel, const Corsa::CMediaFrame& frame);
    int send_response(int status, const std::string& challengeLines);
    uint32_t state();
    // The end: runs once, from the transport's exception or a failed init.
    void cleanup();
    void dropHold();

    CTalkTransport* m_transport = nullptr;
    long m_transportId = 0;
    // The creator's reference and the connection.
    std::atomic<int> m_holds{2};
    Component::TComPtr<Media::IDevAudioEnc> m_audioEnc[2];
    Component::TComPtr<Media::IAudioDec> m_audioDecOwner;
    Media::IDevAudioDec* m_audioDec = nullptr;

    // Held by init and by every transport callback.
    Fundus::CRecursiveMutex m_sessionMutex;
    Fundus::CMutex m_stateMutex;
    uint32_t m_state = stateNew;
    bool m_cleaned = false;
    bool m_initCalled = false;
    uint8_t m_authenticated = 0;
    char m_clientIp[32] = {};
    IAuthModule* m_authModule = nullptr;
    std::string m_challengeLines;

    static std::atomic<int> s_live;
};

} // namespace Ostrel::Flumen
