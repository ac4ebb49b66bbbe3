#include "Flumen/MediaConnectorApi.h"

#include "Component/Component.h"
#include "Flumen/MediaRelay.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"

#include <cstring>
#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

constexpr int audioEncodePcma = 7;
constexpr int audioEncodeL16 = 16;
constexpr int maxEntries = 4;

// Behind one handle: the connector component and the host's procedures.
class CMediaConnectorWrapper {
public:
    explicit CMediaConnectorWrapper(void* user) : m_user(user) {}

    int init(const MediaConnectorInitParam* p);
    int start(const MediaConnectorStartParam* p);
    void put_frame(const MediaConnectorFrameParam* f);
    void close();
    bool hasClient() const { return static_cast<bool>(m_client); }

private:
    void onFrame(int channel, const Corsa::CMediaFrame& frame, RelayTransportInfo* info, RelayUserInfo user);
    void onEvent(const void* event, int length, RelayUserInfo user);

    MediaConnectorFrameProc m_frameProc = nullptr;
    MediaConnectorEventProc m_eventProc = nullptr;
    std::string m_unused;
    Component::TComPtr<IMediaConnector> m_client;
    void* m_user;
};

int CMediaConnectorWrapper::init(const MediaConnectorInitParam* p)
{
    if (m_client || !p) {
        FLUMEN_LOG(logWarn, "[%p], aleady init or config(%p) is NULL, please check!\n", static_cast<void*>(this),
                   static_cast<const void*>(p));
        return -1;
    }
    m_client = Component::createComponentObject<IMediaConnector>(nullptr, Component::ClassID::local);
    if (!m_client) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<Flumen::IMediaConnector> failed\n", static_cast<void*>(this));
        return -1;
    }
    m_frameProc = p->frameProc;
    m_eventProc = p->eventProc;
    if (!m_frameProc || !m_eventProc)
        FLUMEN_LOG(logWarn, "[%p], frame porc(%p) or event proc(%p) not register \n", static_cast<void*>(this),
                   reinterpret_cast<void*>(m_frameProc), reinterpret_cast<void*>(m_eventProc));
    IMediaConnector::InitConfig cfg;
    cfg.sockType = p->sockType;
    cfg.localAddress.assign(p->localAddress, strnlen(p->localAddress, sizeof p->localAddress));
    cfg.localPort = p->localPort;
    cfg.vrqLimit = p->vrqLimit;
    cfg.dataProc = RelayDataProc(&CMediaConnectorWrapper::onFrame, this);
    cfg.eventProc = RelayEventProc(&CMediaConnectorWrapper::onEvent, this);
    cfg.user.name = "CplusConnector";
    if (m_client->init(&cfg) < 0) {
        FLUMEN_LOG(logWarn, "[%p], init failed\n", static_cast<void*>(this));
        return -1;
    }
    return 1;
}

void CMediaConnectorWrapper::onFrame(int channel, const Corsa::CMediaFrame& frame, RelayTransportInfo*, RelayUserInfo)
{
    if (m_frameProc) m_frameProc(channel, frame.getBuffer(), static_cast<unsigned>(frame.size()), m_user, nullptr);
}

void CMediaConnectorWrapper::onEvent(const void* event, int length, RelayUserInfo)
{
    if (m_eventProc) m_eventProc(event, length, m_user, nullptr);
}

int CMediaConnectorWrapper::start(const MediaConnectorStartParam* p)
{
    if (!m_client || !p) {
        FLUMEN_LOG(logWarn, "[%p], args invalid, config:%p, connector_ptr:%p\n", static_cast<void*>(this),
                   static_cast<const void*>(p), static_cast<void*>(m_client.get()));
        return -1;
    }
    if (!p->media || p->mediaNum < 1 || p->mediaNum > 2) {
        FLUMEN_LOG(logWarn, "[%p], invalid config, media_config:%p, media_num\n", static_cast<void*>(this),
                   static_cast<const void*>(p->media));
        return -1;
    }
    IMediaConnector::ConnConfig conn;
    conn.remoteAddress.assign(p->remoteAddress, strnlen(p->remoteAddress, sizeof p->remoteAddress));
    conn.remotePort = p->remotePort;
    MediaConfig entries[maxEntries];
    AudioEncodeInfo audio[maxEntries];
    VideoEncodeInfo video[maxEntries];
    RtpPackConfig rtp[maxEntries];
    int j = 0;
    auto full = [&]() {
        if (j < maxEntries) return false;
        FLUMEN_LOG(logWarn, "[%p], check config failed, j=%d \n", static_cast<void*>(this), -1);
        return true;
    };
    for (int i = 0; i < p->mediaNum; ++i) {
        const MediaConnectorMediaParam& m = p->media[i];
        if (m.audioEncode > 0) {
            if (full()) return -1;
            MediaConfig& e = entries[j];
            e.direction = m.direction;
            e.srcType = m.srcType;
            e.dstType = m.dstType;
            e.mediaType = RelayMediaType::audio;
            AudioEncodeInfo& a = audio[j];
            a.valid = 1;
            a.channelCount = 1;
            a.tracks[0].configured = 1;
            a.tracks[0].initialised = 1;
            a.tracks[0].channelNo = 0;
            a.tracks[0].encodeType = static_cast<uint32_t>(m.audioEncode);
            a.tracks[0].sampleRate = static_cast<uint32_t>(m.audioSampleRate);
            a.tracks[0].audioChannels = 1;
            e.encodeInfo = &a;
            if (m.audioEncode == audioEncodePcma || m.audioEncode == audioEncodeL16) {
                FLUMEN_LOG(logInfo, "[%p], set usePCM \n", static_cast<void*>(this));
                rtp[j].checkPt = 0;
                rtp[j].usePCM = 1;
                e.packConfig = &rtp[j];
                e.packType = RelayPackType::rtp;
                e.packConfigLen = relayPackConfigSize;
            }
            ++j;
        }
        if (m.videoEncode > 0) {
            if (full()) return -1;
            MediaConfig& e = entries[j];
            e.direction = m.direction;
            e.srcType = m.srcType;
            e.dstType = m.dstType;
            e.mediaType = RelayMediaType::video;
            video[j].valid = 1;
            video[j].encodeType = static_cast<uint32_t>(m.videoEncode);
            e.encodeInfo = &video[j];
            ++j;
        }
    }
    if (j == 0) {
        FLUMEN_LOG(logWarn, "[%p], check config failed, j=%d \n", static_cast<void*>(this), j);
        return -1;
    }
    conn.media = entries;
    conn.mediaNum = j;
    if (m_client->start(&conn) < 0) {
        FLUMEN_LOG(logWarn, "[%p], satrt fail\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

void CMediaConnectorWrapper::put_frame(const MediaConnectorFrameParam* f)
{
    if (!f || f->size == 0 || !f->data) {
        FLUMEN_LOG(logWarn, "[%p], frame is NULL.", static_cast<void*>(this));
        return;
    }
    if (!m_client) return;
    Corsa::CMediaFrame frame(f->size);
    if (!frame.valid()) return;
    frame.clear();
    frame.append(f->data, f->size);
    frame.setType(f->frameType);
    frame.setPts(f->timeStamp, 0);
    m_client->put(frame);
}

void CMediaConnectorWrapper::close()
{
    Component::TComPtr<IMediaConnector> client = std::move(m_client);
    m_client = Component::TComPtr<IMediaConnector>();
    if (client) client->close();
}

CMediaConnectorWrapper* wrapperOf(MediaConnectorHandle h)
{
    if (!h) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return nullptr;
    }
    auto* w = static_cast<CMediaConnectorWrapper*>(*h);
    if (!w) {
        FLUMEN_LOG(logError, "inter_handler->m_client is null!\n");
        return nullptr;
    }
    return w;
}

} // namespace

} // namespace Ostrel::Flumen

using Ostrel::Flumen::CMediaConnectorWrapper;
using namespace Ostrel::Flumen;

extern "C" MediaConnectorHandle media_connector_create(void* user)
{
    auto* cell = new (std::nothrow) void*(nullptr);
    if (!cell) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return nullptr;
    }
    auto* w = new (std::nothrow) CMediaConnectorWrapper(user);
    if (!w) {
        FLUMEN_LOG(logError, "new client is faild!\n");
        delete cell;
        return nullptr;
    }
    *cell = w;
    FLUMEN_LOG(logInfo, "create_mediaconnector_handler success handler:%p user:%p!\n", static_cast<void*>(cell), user);
    return cell;
}

extern "C" int media_connector_init(MediaConnectorHandle h, const MediaConnectorInitParam* p)
{
    if (!wrapperOf(h)) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return -1;
    }
    FLUMEN_LOG(logInfo, "mediaconnector_init handler:%p !\n", static_cast<void*>(h));
    return static_cast<CMediaConnectorWrapper*>(*h)->init(p) == 1 ? 1 : -1;
}

extern "C" int media_connector_start(MediaConnectorHandle h, const MediaConnectorStartParam* p)
{
    CMediaConnectorWrapper* w = wrapperOf(h);
    if (!w) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return -1;
    }
    FLUMEN_LOG(logInfo, "mediaconnector_start handler:%p !\n", static_cast<void*>(h));
    return w->start(p);
}

extern "C" void media_connector_put_frame(MediaConnectorHandle h, const MediaConnectorFrameParam* f)
{
    CMediaConnectorWrapper* w = wrapperOf(h);
    if (!w || !f) {
        FLUMEN_LOG(logError, "handler or frame is null: handler:%p, frame:%p!\n", static_cast<void*>(h),
                   static_cast<const void*>(f));
        return;
    }
    w->put_frame(f);
}

extern "C" int media_connector_close(MediaConnectorHandle h)
{
    FLUMEN_LOG(logInfo, "mediaconnector close start, handler:%p \n", static_cast<void*>(h));
    CMediaConnectorWrapper* w = wrapperOf(h);
    if (!w) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return -1;
    }
    w->close();
    delete w;
    *h = nullptr;
    FLUMEN_LOG(logInfo, "mediaconnector close success, handler:%p \n", static_cast<void*>(h));
    delete h;
    return 0;
}
