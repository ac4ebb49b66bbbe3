#pragma once

#include "Flumen/Export.h"
#include "Flumen/RtspClientApi.h"
#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientWrapperGate.h"

#include "Corsa/MediaFrame.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/QuicConfig.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// The status a session message stands for, or -1 when it stands for none.
FLUMEN_INTERNAL int getStatus(unsigned int message, long code);

// The object behind one handle of the plain function interface: a reactor
// handler that owns one exported client session, keeps the host's callbacks
// and settings until a start creates the session, and turns the session's
// messages into the host's statuses.
//
// Threads: start, play, pause, put, the queries and Close come from host
// threads; handle_message, the frame, message and stream-information
// procedures run on reactor threads. Host callbacks are never called with a
// wrapper lock held, except the status lock that keeps statuses one at a
// time. Settings are written without a lock and must not race a start.
//
// Life: made by create_handler, ended by Close (the reactor then deletes it
// in handle_close). Once Close returned, no host callback runs any more: it
// waits (bounded) for the ones under way; should one not come back in time,
// that callback finishes the close when it returns.
class FLUMEN_INTERNAL CRtspClientWrapper : public Tessel::CNetHandler {
public:
    // How long Close waits for host callbacks still running on other threads.
    static constexpr std::chrono::milliseconds defaultCloseWait{5000};

    CRtspClientWrapper(StreamFrameProc frameProc, StreamStateProc stateProc, int mode, void* user,
                       StreamMessageProc messageProc);

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int Close() override;
    void setCloseWait(std::chrono::milliseconds wait) { m_closeWait = wait; }

    // socketType: 0 TCP, 1 TLS, 2 QUIC, 3 UDT. The socket object (may be
    // null) is owned from here on, whatever the result.
    int startRtspClient(const char* url, int socketHandle, int transport, int socketType, Tessel::CSock* socket,
                        void* reserved);
    int play(float start, float end, float speed, bool scale);
    void pause();
    // One private frame for the talk-back; dropped before PLAY was answered.
    void put(const unsigned char* data, int length);
    int inquirepause();
    int startAliveTimer();
    int setupTrack(int index);

    // ---- settings (kept, applied when a start creates the session)
    int setEncryptConfig(const unsigned char* record, int length);
    int set_config(int id, const void* value, int length);
    int setUserAgent(const char* text);
    int setConnectType(const char* text);
    int setAuthorization(const char* user, const char* password);

    // ---- queries
    int getConnectInfo(StreamConnectInfo* info);
    int getErrorCode(int* code);
    int getStreamVerifyInfo(::StreamVerifyInfo* info);
    int getMediaTotal();
    int getMediaInfo(int index, StreamMediaInfo* info);
    // The description text, kept in the wrapper until the next call; null without one.
    const char* getSdpText();

    // ---- procedures given to the session (reactor threads)
    void onRtspMessage(const char* text);
    void onStreamInfo(Json::Value& info);
    void onFrame(int channel, Corsa::CMediaFrame& frame);

    // Sizes of the records set_config copies.
    static constexpr int decryptRecord3Size = 340;
    static constexpr int decryptRecord4Size = 80;
    static constexpr int encryptRecordSize = 1044;

protected:
    ~CRtspClientWrapper() override;

private:
    struct Settings {
        int waitMessageTimeout = 10; // id 0
        uint8_t extraError = 0;      // id 1
        StreamInfoConfig streamInfo{};
        std::string requestId;       // id 2's text, copied when given
        int tos = -1;                // id 3
        uint8_t decryptRecord3[decryptRecord3Size] = {};
        int closeAuthRetry = -1;     // id 5
        uint8_t decryptRecord4[decryptRecord4Size] = {};
        uint8_t redirectDisable = 0; // id 7
        uint8_t realTimeRecv = 0;    // id 8
        uint8_t streamVerify = 0;    // id 9
        uint8_t forcePackField = 0;  // id 10
    };

    CRtspClientSession* createSession(int transport);
    void configureSession(CRtspClientSession* session, int transport);
    void applyDecryption(CRtspClientSession* session);
    void applyStreamInfo(CRtspClientSession* session);
    void deliverStatus(int status);
    bool endOfStreamRule(std::atomic<bool>& flag, int endStatus, int status);
    void callState(int status);
    // Host callbacks pass the gate; false when closed.
    bool enterCallback(Memory::TSharedPtr<CRtspClientWrapperGate>& gate);
    // Touches nothing of the wrapper unless it has to finish a close.
    static void leaveCallback(CRtspClientWrapper* self, const Memory::TSharedPtr<CRtspClientWrapperGate>& gate);
    // The part of Close that follows the wait for host callbacks.
    void finishClose();

    CRtspClientSession* m_client = nullptr;
    Fundus::CMutex m_mutex;
    void* m_user;
    StreamStateProc m_stateProc;
    StreamFrameProc m_frameProc;
    int m_mode;
    bool m_playing = false;
    std::string m_userAgent;
    std::string m_connectType;
    uint8_t* m_encrypt = nullptr; // set_encrypt's copy
    int m_encryptLength = 0;
    StreamMessageProc m_messageProc;
    Fundus::CMutex m_statusMutex;
    std::atomic<bool> m_fileOver{false};
    std::atomic<bool> m_liveOver{false};
    // The end status already given with a failure that came before it; the
    // session's own end message for it is then not repeated.
    int m_endGiven = 0;
    std::string m_user_name;
    std::string m_password;
    Settings m_settings;

    Memory::TSharedPtr<CRtspClientWrapperGate> m_gate;
    CRtspClientSession* m_closing = nullptr; // the session a late close still has to end
    std::atomic<bool> m_closeCalled{false};
    std::chrono::milliseconds m_closeWait = defaultCloseWait;
    Tessel::zquic_client_ssl_config m_quic{};
    std::string m_sdpText;
};

} // namespace Ostrel::Flumen
