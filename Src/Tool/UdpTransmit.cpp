/*
 * Fans one transmit object out over two CUdpTransmitImpl streams. init sorts the media entries by
 * type into two records and starts a stream for each filled one; if both stay empty, it sets
 * m_single and the stream in m_videoImpl takes the whole list. put and setConfig read that flag to
 * choose where a frame or a setting goes. Settings belong before init, because the streams read
 * most of them while starting. The rest answers interface methods left without an override and
 * registers the factory that creates these objects.
 */
#include "UdpTransmit.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/Session/NackSender.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "UdpTransmitImpl.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// Destination forms that the whole link carries in one stream.
bool endsScan(int type)
{
    return type == RelayFormat::ts || type == RelayFormat::datagram1440 || type == RelayFormat::tsOverRtp ||
           type == RelayFormat::psOverRtp;
}

// Binding both sides as UdpSockInfo copies just the socket part, so a record's media and dataProc
// stay as they are.
void takeSocket(UdpSockInfo& to, const UdpSockInfo& from) { to = from; }

} // namespace

CUdpTransmit::CUdpTransmit()
    : m_videoImpl(new (std::nothrow) CUdpTransmitImpl()), m_audioImpl(new (std::nothrow) CUdpTransmitImpl())
{
}

CUdpTransmit::~CUdpTransmit()
{
    delete m_videoImpl;
    delete m_audioImpl;
    FLUMEN_LOG(logInfo, "[%p], destroy CUdpTransmit\n", static_cast<void*>(this));
}

// The destructor is private, so the host releases the object here; it must have come from new, as
// in the factory's create().
void CUdpTransmit::destroy() { delete this; }

Fundus::CVersion CUdpTransmit::getVersion() { return Fundus::CVersion("CUdpTransmit", 1, 0, 0, "$Rev$", __DATE__); }

int CUdpTransmit::setConfig(int id, const void* opt, int len)
{
    // What the streams answered: a setting that one of them refuses is -1.
    int r = m_videoImpl ? m_videoImpl->setConfig(id, opt, len) : -1;
    // The receive policy reaches the video stream only. Before init m_single is still false, so
    // the other settings go to both streams, even if init later picks single mode.
    if (!m_single && id != udpTransmitConfigRecvPolicy && m_audioImpl && m_audioImpl->setConfig(id, opt, len) < 0) r = -1;
    return r;
}

int CUdpTransmit::init(InitInfo& info)
{
    // Both streams are required even when one would do, since the split is not known yet.
    if (!m_videoImpl || !m_audioImpl) {
        FLUMEN_LOG(logError, "[%p], invalid Impl\n", static_cast<void*>(this));
        return -1;
    }
    UdpTransmitRecord video, audio;
    const int count = info.media ? info.mediaNum : 0;
    for (int i = 0; i < count; ++i) {
        const MediaConfig& e = info.media[i];
        // If the very first entry is of this kind, both records are still empty and the fallback
        // below takes the complete list.
        if (endsScan(e.srcType) || endsScan(e.dstType)) break;
        UdpTransmitRecord* record = nullptr;
        if (e.mediaType == RelayMediaType::video) {
            record = &video;
        } else if (e.mediaType == RelayMediaType::audio) {
            record = &audio;
        } else if (e.mediaType == RelayMediaType::sdp) {
            FLUMEN_LOG(logError, "[%p], unsupport SdpMediaType\n", static_cast<void*>(this));
            return -1;
        } else {
            continue;
        }
        if (static_cast<int>(record->media.size()) >= maxMediaPerStream) {
            FLUMEN_LOG(logWarn, "[%p], invalid mediaNum:%d\n", static_cast<void*>(this), static_cast<int>(record->media.size()) + 1);
            continue;
        }
        record->media.push_back(e);
        // An entry's own socket beats the shared one in info. Each accepted entry overwrites the
        // record, so the last one decides.
        takeSocket(*record, e.udpSock ? *static_cast<const UdpSockInfo*>(e.udpSock) : static_cast<const UdpSockInfo&>(info));
        record->dataProc = info.dataProc;
    }
    if (video.media.empty() && audio.media.empty()) {
        m_single = true;
        takeSocket(video, info);
        video.media.assign(info.media, info.media + count);
        video.dataProc = info.dataProc;
        if (count > 0 && info.media[0].udpSock) takeSocket(video, *static_cast<const UdpSockInfo*>(info.media[0].udpSock));
    }
    // In single mode the stream starts even on an empty list, so a link without media entries
    // still gets its socket.
    if ((!video.media.empty() || m_single) && m_videoImpl->init(video) < 0) {
        FLUMEN_LOG(logError, "[%p], video transmit init failed\n", static_cast<void*>(this));
        return -1;
    }
    if (!audio.media.empty() && m_audioImpl->init(audio) < 0) {
        FLUMEN_LOG(logError, "[%p], audio transmit init failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CUdpTransmit::put(Corsa::CMediaFrame& frame, const char* ip, int port)
{
    int type = frame.getType();
    // In single mode audio falls through to the video stream, the only one started.
    if (!m_single && (type == Corsa::FrameType::audio || type == Corsa::FrameType::secondChannel)) {
        if (!m_audioImpl) {
            FLUMEN_LOG(logError, "[%p], invalid m_audioImpl\n", static_cast<void*>(this));
            return -1;
        }
        return m_audioImpl->put(frame, ip, port);
    }
    if (!m_videoImpl) {
        FLUMEN_LOG(logError, "[%p], invalid m_videoImpl\n", static_cast<void*>(this));
        return -1;
    }
    return m_videoImpl->put(frame, ip, port);
}

// Null and 0 mean no explicit target; the stream then picks the destination.
int CUdpTransmit::put(Corsa::CMediaFrame& frame) { return put(frame, nullptr, 0); }

int CUdpTransmit::close()
{
    FLUMEN_LOG(logInfo, "[%p], CUdpTransmit::close \n", static_cast<void*>(this));
    if (m_videoImpl) m_videoImpl->close();
    if (m_audioImpl) m_audioImpl->close();
    return 0;
}

// Component factory and the interface's default bodies.

namespace {

template <class T>
T reserved(T value)
{
    Fundus::setLastError(Fundus::errReserved);
    return value;
}

class CUdpTransmitFactory final : public IUdpTransmit::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    // Yields null when memory runs out. If only a stream inside fails to allocate, the object
    // exists and init refuses it.
    Component::IUnknown* create() override { return new (std::nothrow) CUdpTransmit(); }
};

} // namespace

const char* IUdpTransmit::IFactory::iid() { return "Flumen::IUdpTransmit"; }
IUdpTransmit::IFactory::~IFactory() = default;
IUdpTransmit::~IUdpTransmit() = default;
int IUdpTransmit::init(InitInfo&) { return reserved(-1); }
int IUdpTransmit::setConfig(int, const void*, int) { return reserved(-1); }
int IUdpTransmit::put(Corsa::CMediaFrame&, const char*, int) { return reserved(-1); }
int IUdpTransmit::put(Corsa::CMediaFrame&) { return reserved(-1); }
int IUdpTransmit::close() { return reserved(-1); }

} // namespace Ostrel::Flumen

extern "C" void initFlumenUdpTransmitComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenUdpTransmitComponent \n");
    // Static, because the registration has to find the factory alive after this function returns.
    static CUdpTransmitFactory factory;
    Component::registerFactoryOnce(factory, IUdpTransmit::IFactory::iid());
    // Converters and retransmission come from the stream-server library's
    // factories (registration is once-guarded).
    Corsa::initCorsaParseCreaterComponent();
    Corsa::initCorsaNackSenderComponent();
}
