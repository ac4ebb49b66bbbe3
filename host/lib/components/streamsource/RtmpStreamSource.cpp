/*
 * Pulls a remote RTMP stream once and shares its frames among several consumers. The first start
 * creates and initialises the pull client; its ready notice leads to play, after which onFrame
 * passes each packet to the registered procedures. The last stop closes the client. m_mutex guards
 * the procedure list and the client pointer, while m_ended is atomic because notices and getError
 * use it without the lock.
 */
#include "components/streamsource/RtmpStreamSource.h"

#include "components/HostFactory.h"

#include <Corsa/PrintLog.h>

#include <algorithm>
#include <new>

namespace Host {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The stream URL of the device record the look-up came with.
bool currentStreamUrl(std::string& url)
{
    Component::IClient* client = Component::IClient::IFactory::instance(Component::IClient::getCurrentUserID());
    if (!client)
        return false;
    Component::ServerInfo info = Component::ServerInfo::none;
    client->getServerInfo(info);
    // A record without a URL gives an empty string, which isPullableRtmpUrl then turns down.
    url = info.streamUrl ? info.streamUrl : "";
    Component::CComponentHelper::release(client);
    return true;
}

} // namespace

bool isPullableRtmpUrl(const std::string& url)
{
    // The scheme must stand at the very start in lower case, and at most 1023 characters are
    // accepted. Any space, tab or line break rules the URL out.
    return url.size() < 1024 && (startsWith(url, "rtmp://") || startsWith(url, "rtmps://")) &&
           url.find_first_of(" \r\n\t") == std::string::npos;
}

CRtmpRealStream::CRtmpRealStream(const std::string& url) : m_url(url), m_notices(new CNotices(this)) {}

CRtmpRealStream::~CRtmpRealStream() = default;

void CRtmpRealStream::destroy()
{
    // The order matters: closing ends the frames, detaching cuts the notice handler's tie to this
    // object, and after that the object can go.
    closeClient();
    m_notices->detach();
    delete this;
}

Fundus::CVersion CRtmpRealStream::getVersion() { return hostComponentVersion("RtmpRealStream"); }

bool CRtmpRealStream::start(FrameProc proc)
{
    Fundus::CGuard guard(m_mutex);
    // Registered before the client is set up, so the list is filled when frames begin. The failure
    // paths below take it off again under the same guard, which makes pop_back remove this very
    // entry.
    m_procs.push_back(proc);
    // Later consumers join the pull already running.
    if (m_client)
        return true;
    m_ended = false;
    m_client = Component::createComponentObject<Ostrel::Flumen::IRtmpPullClient>(
        Ostrel::Flumen::IRtmpPullClient::IFactory::iid(), "Local");
    if (!m_client) {
        CORSA_LOG(Corsa::logError, "flumen-host: Rtmp.MediaRealStream: the library's RTMP pull client is not "
                                   "registered (initFlumenRtmpPullClientComponent)\n");
        m_procs.pop_back();
        return false;
    }
    if (m_client->init(m_url.c_str(), m_notices->GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true) != 0) {
        CORSA_LOG(Corsa::logError, "flumen-host: Rtmp.MediaRealStream: the pull could not start\n");
        m_client->close();
        m_client.reset();
        m_procs.pop_back();
        return false;
    }
    return true;
}

bool CRtmpRealStream::stop(FrameProc proc)
{
    bool last = false;
    {
        Fundus::CGuard guard(m_mutex);
        auto it = std::find(m_procs.begin(), m_procs.end(), proc);
        if (it == m_procs.end())
            return false;
        m_procs.erase(it);
        last = m_procs.empty();
    }
    // Done after the guard's scope, because closeClient locks for itself and frame delivery needs
    // the mutex too.
    if (last)
        closeClient();
    return true;
}

bool CRtmpRealStream::getError(int& code)
{
    code = m_ended ? 1 : 0;
    return true;
}

void CRtmpRealStream::closeClient()
{
    Component::TComPtr<Ostrel::Flumen::IRtmpPullClient> client;
    {
        Fundus::CGuard guard(m_mutex);
        // Taken out under the lock, so when a stop and destroy both get here one of them closes
        // the client and the other finds none.
        client = std::move(m_client);
        m_client.reset();
    }
    // After close no frame comes any more.
    if (client)
        client->close();
}

void CRtmpRealStream::onNotice(unsigned int msg)
{
    if (msg == Ostrel::Flumen::RtmpClientMessage::ready) {
        Fundus::CGuard guard(m_mutex);
        // The notice comes on another thread, and a stop may have taken the client away by then.
        if (m_client)
            m_client->play(Ostrel::Flumen::IRtmpPullClient::FrameProc(&CRtmpRealStream::onFrame, this));
        return;
    }
    if (msg == Ostrel::Flumen::RtmpClientMessage::failed || msg == Ostrel::Flumen::RtmpClientMessage::streamEnded)
        endStream();
}

void CRtmpRealStream::onFrame(int, Corsa::CMediaFrame& frame)
{
    // The consumers share the client's storage: no copy.
    const Stream::CMediaFrame packet = frame.getPacket();
    std::vector<FrameProc> procs;
    {
        Fundus::CGuard guard(m_mutex);
        // The calls are made on a copy without the lock, so a procedure may call start or stop,
        // which change the list.
        procs = m_procs;
    }
    for (const FrameProc& proc : procs)
        proc(packet);
}

void CRtmpRealStream::endStream()
{
    // Failure and end may both be reported; the exchange lets the first through, so consumers get
    // one empty packet for them.
    if (m_ended.exchange(true))
        return;
    CORSA_LOG(Corsa::logWarn, "flumen-host: Rtmp.MediaRealStream: the pulled stream ended\n");
    std::vector<FrameProc> procs;
    {
        Fundus::CGuard guard(m_mutex);
        procs = m_procs;
    }
    const Stream::CMediaFrame none;
    for (const FrameProc& proc : procs)
        proc(none);
}

Component::IUnknown* CRtmpStreamSourceFactory::instance(uint32_t channel, int stream, const std::string&)
{
    std::string url;
    if (!currentStreamUrl(url)) {
        CORSA_LOG(Corsa::logError, "flumen-host: Rtmp.MediaRealStream: the look-up came without a device record\n");
        return nullptr;
    }
    if (!isPullableRtmpUrl(url)) {
        CORSA_LOG(Corsa::logError,
                  "flumen-host: Rtmp.MediaRealStream: remote channel %u stream %d has no rtmp:// URL "
                  "(\"MainStreamUrl\" / \"ExtraStreamUrl\" of its \"RemoteDevice\" entry)\n",
                  channel, stream);
        return nullptr;
    }
    // A failed allocation gives null, the same answer as a missing or unsuitable URL.
    return new (std::nothrow) CRtmpRealStream(url);
}

} // namespace Host
