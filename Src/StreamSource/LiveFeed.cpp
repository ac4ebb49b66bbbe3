#include "StreamSource/LiveFeed.h"

#include "Corsa/Events.h"
#include "Fundus/Thread.h"

#include <algorithm>
#include <map>

namespace Ostrel::Flumen {

namespace {

// Never destroyed: a source may leave its feed while the process runs its
// exit-time destructors.
Fundus::CMutex& registryMutex()
{
    static auto* m = new Fundus::CMutex;
    return *m;
}
std::map<std::string, std::weak_ptr<CLiveFeed>>& registry()
{
    static auto* r = new std::map<std::string, std::weak_ptr<CLiveFeed>>;
    return *r;
}

} // namespace

std::shared_ptr<CLiveFeed> CLiveFeed::join(const std::string& kind, const std::string& name,
                                           const std::function<bool(Host&)>& make)
{
    const std::string key = kind + '\n' + name;
    Fundus::CGuard guard(registryMutex());
    auto& slot = registry()[key];
    if (auto found = slot.lock()) return found;
    std::shared_ptr<CLiveFeed> feed(new (std::nothrow) CLiveFeed());
    if (!feed || !make || !make(feed->m_host) || !feed->m_host.start || !feed->m_host.stop) {
        registry().erase(key);
        return nullptr;
    }
    feed->m_key = key;
    // The feed outlives every call the host makes into it: the host stops
    // delivering before the feed goes (destructor).
    if (feed->m_host.setSdpProc) feed->m_sdpByHost = feed->m_host.setSdpProc(feed.get());
    slot = feed;
    return feed;
}

CLiveFeed::~CLiveFeed()
{
    bool started;
    {
        Fundus::CGuard guard(m_mutex);
        started = m_started;
        m_started = false;
    }
    if (started) m_host.stop(this);
    Fundus::CGuard guard(registryMutex());
    auto it = registry().find(m_key);
    if (it != registry().end() && it->second.expired()) registry().erase(it);
}

bool CLiveFeed::subscribe(CLiveFeedSubscriber* subscriber)
{
    if (!subscriber) return false;
    bool start = false;
    bool sdpKnown = false;
    bool sdpOk = false;
    std::string sdp;
    // A warm feed whose frames build the SDP hands the held GOP over first,
    // outside the delivery lock: the subscriber's session may start and
    // send it meanwhile, and the host's frames go on to the others. What
    // came since follows under the lock, where the subscriber joins.
    bool warm = false;
    {
        Fundus::CGuard guard(m_mutex);
        warm = m_started && !m_sdpByHost;
        if (warm) m_joining.push_back(subscriber);
    }
    std::list<Corsa::CMediaFrame> replayed;
    if (warm) {
        replayed = m_gop.copy();
        for (Corsa::CMediaFrame& frame : replayed) {
            if (!stillJoining(subscriber)) break;
            subscriber->feedFrame(frame);
        }
    }
    {
        // No host frame passes between the held frames and joining.
        Fundus::CGuard deliver(m_deliverMutex);
        {
            Fundus::CGuard guard(m_mutex);
            // Left while it was being handed the GOP.
            if (warm && std::erase(m_joining, subscriber) == 0) return false;
            if (std::find(m_subscribers.begin(), m_subscribers.end(), subscriber) == m_subscribers.end()) {
                m_subscribers.push_back(subscriber);
                m_own.push_back(subscriber);
            }
            start = !m_started;
            m_started = true;
            sdpKnown = m_sdpKnown;
            sdpOk = m_sdpOk;
            sdp = m_sdp;
        }
        if (warm) {
            std::list<Corsa::CMediaFrame> since = m_gop.copy();
            // The same GOP grown meanwhile: only its newer frames (a new key
            // frame started another: all of it).
            if (!replayed.empty() && !since.empty() && since.front().sharesWith(replayed.front()))
                for (size_t i = 0; i < replayed.size() && !since.empty(); ++i) since.pop_front();
            // A subscriber that leaves from inside these calls does not wait for itself.
            m_deliverThread.store(Fundus::CThread::getCurrentThreadId());
            for (Corsa::CMediaFrame& frame : since) {
                if (!stillSubscribed(subscriber)) break;
                subscriber->feedFrame(frame);
            }
            m_deliverThread.store(0);
        }
    }
    if (sdpKnown) subscriber->feedSdp(sdpOk, sdpOk ? sdp.c_str() : nullptr);
    if (!start) return true;
    if (m_host.start(this)) return true;
    Fundus::CGuard guard(m_mutex);
    m_started = false;
    std::erase(m_subscribers, subscriber);
    std::erase(m_own, subscriber);
    return false;
}

void CLiveFeed::unsubscribe(CLiveFeedSubscriber* subscriber)
{
    {
        Fundus::CGuard guard(m_mutex);
        auto it = std::find(m_subscribers.begin(), m_subscribers.end(), subscriber);
        if (it == m_subscribers.end()) {
            // Still being handed the GOP: it does not join.
            std::erase(m_joining, subscriber);
            return;
        }
        m_subscribers.erase(it);
        std::erase(m_own, subscriber);
        m_removals.fetch_add(1);
    }
    // Delivery holds this lock while subscribers run: taking it once means
    // the frame under way has passed this one.
    if (m_deliverThread.load() != Fundus::CThread::getCurrentThreadId()) Fundus::CGuard wait(m_deliverMutex);
}

bool CLiveFeed::setIFrame() { return m_host.setIFrame ? m_host.setIFrame() : false; }

void CLiveFeed::addWalk(const std::shared_ptr<Corsa::IFanOut>& fanOut, Route route, CLiveFeedSubscriber* subscriber)
{
    if (!fanOut) return;
    Fundus::CGuard guard(m_mutex);
    // In one step with the walk itself: no frame passes the source by both ways.
    std::erase(m_own, subscriber);
    for (auto& w : m_walks)
        if (w.fanOut == fanOut) {
            ++w.sources;
            return;
        }
    m_walks.push_back({fanOut, route, 1});
}

void CLiveFeed::removeWalk(const Corsa::IFanOut* fanOut, CLiveFeedSubscriber* subscriber)
{
    std::shared_ptr<Corsa::IFanOut> last; // let go outside the lock
    Fundus::CGuard guard(m_mutex);
    if (std::find(m_subscribers.begin(), m_subscribers.end(), subscriber) != m_subscribers.end() &&
        std::find(m_own.begin(), m_own.end(), subscriber) == m_own.end()) {
        m_own.push_back(subscriber);
        m_returns.fetch_add(1);
    }
    for (auto it = m_walks.begin(); it != m_walks.end(); ++it)
        if (it->fanOut.get() == fanOut) {
            if (--it->sources <= 0) {
                last = std::move(it->fanOut);
                m_walks.erase(it);
            }
            return;
        }
}

int CLiveFeed::walkedSources()
{
    Fundus::CGuard guard(m_mutex);
    return static_cast<int>(m_subscribers.size() - m_own.size());
}

void CLiveFeed::deliverSdp(bool ok, const char* sdp)
{
    std::vector<CLiveFeedSubscriber*> list;
    {
        Fundus::CGuard guard(m_mutex);
        m_sdpKnown = true;
        m_sdpOk = ok && sdp;
        m_sdp = m_sdpOk ? sdp : "";
        list = m_subscribers;
    }
    Fundus::CGuard deliver(m_deliverMutex);
    for (auto* s : list) s->feedSdp(ok, sdp);
}

bool CLiveFeed::stillJoining(CLiveFeedSubscriber* subscriber)
{
    Fundus::CGuard guard(m_mutex);
    return std::find(m_joining.begin(), m_joining.end(), subscriber) != m_joining.end();
}

bool CLiveFeed::stillSubscribed(CLiveFeedSubscriber* subscriber)
{
    Fundus::CGuard guard(m_mutex);
    return std::find(m_subscribers.begin(), m_subscribers.end(), subscriber) != m_subscribers.end();
}

void CLiveFeed::holdForStart(const Corsa::CMediaFrame& frame)
{
    if (m_sdpByHost) return;
    if (!frame.valid()) {
        // What follows a bad frame is described anew.
        m_gop.clear();
        return;
    }
    const int type = frame.getType();
    if (Corsa::FrameType::isVideo(type) || type == Corsa::FrameType::audio) m_gop.hold(frame);
}

void CLiveFeed::deliverFrame(int, Corsa::CMediaFrame& frame)
{
    // The last source may go from inside this frame: the feed then goes
    // once the frame is through.
    const std::shared_ptr<CLiveFeed> keep = weak_from_this().lock();
    if (!keep) return;
    Fundus::CGuard deliver(m_deliverMutex);
    m_deliverThread.store(Fundus::CThread::getCurrentThreadId());
    holdForStart(frame);
    std::vector<Walk> walks;
    std::vector<CLiveFeedSubscriber*> list;
    const uint64_t removals = m_removals.load();
    const uint64_t returns = m_returns.load();
    {
        Fundus::CGuard guard(m_mutex);
        walks = m_walks;
        list = m_own;
    }
    // A bad frame or a new format is each source's to judge (its SDP, its
    // events): every session takes it on its own path.
    if (!frame.valid() || frame.getNewFormat() != Corsa::newFormatNone) {
        for (auto& w : walks) w.fanOut->dissolve();
    } else {
        const int type = frame.getType();
        for (auto& w : walks) {
            const int index = type == Corsa::FrameType::audio ? w.route.audio
                              : Corsa::FrameType::isVideo(type) ? w.route.video
                                                                : -1;
            if (index >= 0) w.fanOut->walk(index, frame);
        }
    }
    if (m_returns.load() != returns) {
        // Sessions stepped out of a walk without this frame: their own path takes it.
        Fundus::CGuard guard(m_mutex);
        list = m_own;
    }
    for (auto* s : list) {
        if (m_removals.load() != removals) {
            // A subscriber left from this thread meanwhile (a session ended
            // from inside a frame): only those still subscribed are called.
            Fundus::CGuard guard(m_mutex);
            if (std::find(m_subscribers.begin(), m_subscribers.end(), s) == m_subscribers.end()) continue;
        }
        s->feedFrame(frame);
    }
    m_deliverThread.store(0);
}

} // namespace Ostrel::Flumen
