// The segment manager against stores the test controls (registered as the
// "Local.TsSegments" class of this process): the host hears once per
// pending URL, and the registry gets back exactly the use it gave.
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/SegmentManager.h"

#include "Component/FactoryRegistration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// How the next store made answers: ready at once, later (the test fires),
// or refusing its start.
enum class StoreMode { readyAtOnce, later, failingInit };
// Each store copies this when it is made, so a test sets it before the call that creates its
// store. It is global and keeps its value from one test to the next.
StoreMode g_mode = StoreMode::later;

// A store with no media behind it: process either answers at once or keeps the callback until fire
// is called. Objects must come from new, since destroy deletes them.
class CFakeStore : public ISegments {
public:
    explicit CFakeStore(std::string url) : m_url(std::move(url)), m_mode(g_mode) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeStore", 1, 0, 0, "", __DATE__); }
    int init(int) override { return m_mode == StoreMode::failingInit ? -1 : 0; }
    // Returns 0 when the answer has already been given and 1 when the caller has to wait for it.
    int process(int, const SegmentEventProc& proc, const SegmentDataProc&, bool) override
    {
        // The callback runs inside this call and is not kept, so a later fire has nobody to tell.
        if (m_mode == StoreMode::readyAtOnce) {
            SegmentEventInfo info{200, m_url.c_str()};
            proc(SegmentEvent::playlistReady, &info);
            return 0;
        }
        std::lock_guard<std::mutex> g(m_mutex);
        m_procs.push_back(proc);
        return 1;
    }
    int detachEventProc(int, const SegmentEventProc&, bool) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Drops all kept callbacks, whichever one was passed in.
        m_procs.clear();
        return 0;
    }
    bool isPlayOver() override { return false; }
    // Kept as the registry sets it: a released store waits its idle time.
    void setIdleCount(unsigned int ticks) override { m_idle = ticks; }
    int getIdleCount() override { return static_cast<int>(m_idle.load()); }
    void fire(int event)
    {
        // Callbacks run from a copy, outside the lock: one that comes back into detachEventProc
        // would otherwise wait for a mutex its own thread already holds.
        std::vector<SegmentEventProc> procs;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            procs = m_procs;
        }
        // Any kind other than playlistReady carries 404, so statusError arrives as a failure.
        SegmentEventInfo info{event == SegmentEvent::playlistReady ? 200 : 404, m_url.c_str()};
        for (auto& p : procs) p(event, &info);
    }

private:
    std::string m_url;
    StoreMode m_mode;
    std::atomic<unsigned int> m_idle{0};
    std::mutex m_mutex;
    std::vector<SegmentEventProc> m_procs;
};

class CFakeStoreFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.TsSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override { return new CFakeStore(url); }
};

struct HostCalls {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> calls;
    void onResult(const char* url, int result)
    {
        std::lock_guard<std::mutex> g(mutex);
        // The pair makes its own string from url, so the record stays valid after the event's info
        // is gone.
        calls.emplace_back(url, result);
    }
};

class SegmentManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the factory object outlives this function and is still there when the tests
        // create stores.
        static CFakeStoreFactory factory;
        Component::registerFactoryOnce(factory, ISegments::IFactory::iid());
    }
    void SetUp() override { manager.setProc(HlsM3u8Proc(&HostCalls::onResult, &host)); }
    // Gives 0 both for a URL the registry does not know and for one whose store is idle. Tests
    // that must tell the two apart call entryOf themselves.
    unsigned int users(const std::string& url)
    {
        unsigned int n = 0;
        int idle = 0;
        return CSegmentFactory::instance()->entryOf(url, n, idle) ? n : 0;
    }
    // Creating a URL that is already registered hands out the same store with one more use, and
    // the release takes that use off again, so the count stays what the manager made it. The raw
    // pointer holds no use: it is good only while the registry keeps the store.
    CFakeStore* storeOf(const std::string& url)
    {
        SegmentsPtr s = CSegmentFactory::instance()->create(url, HlsSegmentKind::ts);
        CSegmentFactory::instance()->releaseSegment(url, s);
        return static_cast<CFakeStore*>(s.get());
    }

    // Declared before manager and so destroyed after it, because the manager's callback points at
    // host.
    HostCalls host;
    CSegmentManager manager;
};

TEST_F(SegmentManagerTest, WithoutCallbackNothingIsMade)
{
    CSegmentManager bare;
    // Without a callback the call fails before a store is asked for: the registry has no entry for
    // the URL afterwards.
    EXPECT_EQ(bare.initm3u8list("/live/ch31_0"), -1);
    unsigned int n = 0;
    int idle = 0;
    EXPECT_FALSE(CSegmentFactory::instance()->entryOf("/live/ch31_0", n, idle));
}

TEST_F(SegmentManagerTest, UrlTheRegistryRefusesIsReportedFailed)
{
    // The failure is told twice over, as the return value and as one call to the host.
    EXPECT_EQ(manager.initm3u8list("/other/ch1_0"), -1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], std::make_pair(std::string("/other/ch1_0"), M3u8ListResult::failed));
}

TEST_F(SegmentManagerTest, ReadyStoreIsReportedBeforeTheCallReturns)
{
    g_mode = StoreMode::readyAtOnce;
    // The store answers during this call, so on return the result is recorded, nothing is pending
    // and the use has been given back.
    EXPECT_EQ(manager.initm3u8list("/live/ch32_0"), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].second, M3u8ListResult::ready);
    EXPECT_EQ(manager.pendingCount(), 0u);
    EXPECT_EQ(users("/live/ch32_0"), 0u);
}

TEST_F(SegmentManagerTest, PendingUrlIsToldOnceWhateverFollows)
{
    g_mode = StoreMode::later;
    const std::string url = "/live/ch33_0";
    EXPECT_EQ(manager.initm3u8list(url), 0);
    // The repeated call succeeds but takes no second use. One answer gives back one use, so a
    // second would stay counted for good.
    EXPECT_EQ(manager.initm3u8list(url), 0); // "url already exist"
    EXPECT_EQ(users(url), 1u);
    EXPECT_TRUE(host.calls.empty());
    CFakeStore* store = storeOf(url);
    ASSERT_NE(store, nullptr);
    // The error settles the URL as failed; the ready event after it must not reach the host as a
    // second, contradicting result.
    store->fire(SegmentEvent::statusError);
    store->fire(SegmentEvent::playlistReady);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], std::make_pair(url, M3u8ListResult::failed));
    EXPECT_EQ(users(url), 0u);
    // Other event kinds and a missing URL are not answers.
    SegmentEventInfo noUrl{200, nullptr};
    // A null URL must be caught before it is turned into a string or looked up.
    manager.on_event(SegmentEvent::playlistReady, &noUrl);
    manager.on_event(SegmentEvent::segmentReady, &noUrl);
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(SegmentManagerTest, RefusedStartGivesTheUseBack)
{
    g_mode = StoreMode::failingInit;
    const std::string url = "/vod/rec34.m3u8";
    // When init refuses, the store has already been created and counted as in use, so the failure
    // path must return that use as well as report the result.
    EXPECT_EQ(manager.initm3u8list(url), -1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], std::make_pair(url, M3u8ListResult::failed));
    EXPECT_EQ(manager.pendingCount(), 0u);
    EXPECT_EQ(users(url), 0u);
}

// One connection that moves from recording to recording keeps at most its
// bound of stores: the oldest one it left goes first, and another
// connection's idle store is not touched.
TEST_F(SegmentManagerTest, OneConnectionKeepsItsBoundOfStores)
{
    g_mode = StoreMode::later;
    CSegmentFactory* registry = CSegmentFactory::instance();
    int refusal = SegmentRefusal::none;
    const std::string others = "/vod/bound-other";
    // Connection 778 leaves one idle store behind. The loop runs as connection 777, whose bound
    // must neither count nor drop it.
    SegmentsPtr other = registry->create(others, HlsSegmentKind::ts, 778, refusal);
    ASSERT_TRUE(other);
    registry->releaseSegment(others, other);
    std::vector<std::string> made;
    SegmentsPtr current;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // The old store is given back before the next is created, since only an idle store can go
        // to make room.
        if (current) registry->releaseSegment(made.back(), current);
        made.push_back("/vod/bound-conn-" + std::to_string(i));
        current = registry->create(made.back(), HlsSegmentKind::ts, 777, refusal);
        ASSERT_TRUE(current);
        EXPECT_EQ(refusal, SegmentRefusal::none);
        size_t alive = 0;
        unsigned int n = 0;
        int idle = 0;
        for (const std::string& url : made)
            if (registry->entryOf(url, n, idle)) ++alive;
        EXPECT_LE(alive, SegmentStoreBounds::perConnection);
        EXPECT_TRUE(registry->entryOf(made.back(), n, idle));
        if (made.size() > SegmentStoreBounds::perConnection) {
            // With a bound of 4, for example, the fifth URL checks index 5 - 1 - 4 = 0: the store
            // left longest ago is the one that went.
            EXPECT_FALSE(registry->entryOf(made[made.size() - 1 - SegmentStoreBounds::perConnection], n, idle));
        }
    }
    registry->releaseSegment(made.back(), current);
    EXPECT_EQ(users(others), 0u);
    unsigned int n = 0;
    int idle = 0;
    // A user count of 0 would also fit a missing entry, so this check is what proves the idle
    // store is still there.
    EXPECT_TRUE(registry->entryOf(others, n, idle));
}

// Every store of a map in use: the next new stream is refused as full (for
// any connection); once one is given back it goes to make room.
TEST_F(SegmentManagerTest, AFullMapRefusesUntilAStoreIsIdle)
{
    g_mode = StoreMode::later;
    CSegmentFactory* registry = CSegmentFactory::instance();
    std::vector<std::pair<std::string, SegmentsPtr>> held;
    int refusal = SegmentRefusal::none;
    // One round more than the bound, so the loop meets a full map at the latest when i equals
    // perMap.
    for (size_t i = 0; i <= SegmentStoreBounds::perMap; ++i) {
        const std::string url = "/vod/bound-full-" + std::to_string(i);
        // Each round uses another connection number, so the bound per connection cannot be the
        // cause of the refusal.
        SegmentsPtr s = registry->create(url, HlsSegmentKind::ts, 1000 + i, refusal);
        if (!s) break;
        // Keeping the pointer without a release leaves the store in use, so it cannot be dropped
        // for a later URL.
        held.emplace_back(url, s);
    }
    EXPECT_EQ(refusal, SegmentRefusal::full);
    EXPECT_LE(held.size(), SegmentStoreBounds::perMap);
    EXPECT_EQ(registry->storeCount(false), SegmentStoreBounds::perMap);
    EXPECT_FALSE(registry->create("/vod/bound-full-late", HlsSegmentKind::ts));
    // A URL already in the map is shared, not refused.
    SegmentsPtr shared = registry->create(held.front().first, HlsSegmentKind::ts, 5, refusal);
    EXPECT_EQ(shared.get(), held.front().second.get());
    registry->releaseSegment(held.front().first, shared);
    // The line above returned the shared use and this one returns the first, which leaves exactly
    // one idle store in the full map.
    registry->releaseSegment(held.front().first, held.front().second);
    SegmentsPtr late = registry->create("/vod/bound-full-late", HlsSegmentKind::ts, 5, refusal);
    EXPECT_TRUE(late);
    EXPECT_EQ(refusal, SegmentRefusal::none);
    EXPECT_EQ(users(held.front().first), 0u);
    EXPECT_LE(registry->storeCount(false), SegmentStoreBounds::perMap);
    registry->releaseSegment("/vod/bound-full-late", late);
    // Starts at 1 because entry 0 has already been released. The registry is shared by the whole
    // process, so uses left here would fill the map for other tests.
    for (size_t i = 1; i < held.size(); ++i) registry->releaseSegment(held[i].first, held[i].second);
}

} // namespace
