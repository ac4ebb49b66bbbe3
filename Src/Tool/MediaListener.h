#pragma once

#include "Flumen/Export.h"
#include "Flumen/MediaListener.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "RelayCallGate.h"
#include "TransmitChannel/TransmitChn.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

class CListenSockCreater;
class CListenTransmitChn;
class CMediaTransformat;
class CMsgNotifier;

// A media listener: holds a (shared) port, is offered the frames of the
// port's unbound connections and binds the first one its media check
// accepts (or the first accepted, in the connect mode); then receives that
// connection's frames alone and sends the host's frames on it.
//
// Lifetime: m_ref starts at 1 (the host's); every entry point and every
// procedure call from a channel holds one while it runs; the last one
// deletes the object. Once the host has let go, nothing reaches it any more.
class FLUMEN_INTERNAL CMediaListener : public IMediaListener {
public:
    static constexpr int maxMediaPerSide = 8;

    CMediaListener();

    void destroy() override;
    Fundus::CVersion getVersion() override;
    int init(const InitConfig& config) override;
    int configMedia(MediaConfig* config, unsigned num) override;
    int start() override;
    int close() override;
    int getInfo(ConfigType type, void* buf, unsigned& len) override;
    int put(Corsa::CMediaFrame& frame) override;

    bool AddRef();
    void DelRef();
    int64_t GetRef() const { return m_ref.load(); }

    // What the VRQ buffer of accepted connections becomes for a configured value.
    static int vrqBufferOf(int configured);
    // The interleave channel of a frame type, -1 for a type not relayed.
    static int channelOfFrameType(int type);
    bool isBound() const { return m_bind.load(); }

private:
    ~CMediaListener() override;

    int onRecv(int channel, Corsa::CMediaFrame& frame, int fd);
    int onConnect(int fd);
    void on_exception(int error, uint16_t port, int fd);
    int receive(int channel, Corsa::CMediaFrame& frame, int fd);

    CListenSockCreater* m_sockCreater = nullptr;
    CMediaTransformat* m_transformat = nullptr;
    CMediaTransformat* m_outTransFormat = nullptr;
    Fundus::CMutex m_convMutex;
    Fundus::CMutex m_recvMutex;
    IMediaCheck* m_mediacheck = nullptr;
    std::atomic<bool> m_bind{false};
    int m_srcType = RelayFormat::unframed;
    int m_packType = 0;
    Memory::TSharedPtr<CListenTransmitChn> m_transmitchn;
    Fundus::CMutex m_bindMutex;
    CMsgNotifier* m_notifier = nullptr;
    Fundus::CMutex m_notifierMutex;
    RelayDataProc m_dataProc;
    RelayUserInfo m_userInfo;
    std::atomic<int> m_fd{-1};
    uint16_t m_listenPort = 0;
    Fundus::CMutex m_createrMutex;
    int32_t m_bindOnConnect = 0;
    std::atomic<int64_t> m_ref{1};
    // The host's data callback: shut when the host lets go (destroy), even
    // while a channel still holds a reference of ours.
    CCallGate m_hostGate;
};

} // namespace Ostrel::Flumen
