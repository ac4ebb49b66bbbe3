// Settings, playlists, segment encryption, the HLS request test and the
// registry's idle counts.
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Hls/Segments/HlsEncrypt.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsSvrImpl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <openssl/evp.h>

#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// CHlsConfig is one object for the whole process. Resetting on both sides gives each test the
// defaults and leaves nothing behind for tests that do not use this fixture.
class ConfigReset : public testing::Test {
protected:
    void SetUp() override { CHlsConfig::instance()->reset(); }
    void TearDown() override { CHlsConfig::instance()->reset(); }
};

// Pins the numbers themselves: a constant inserted in the middle would shift those after it, and
// callers that pass the old numbers would reach another setting.
TEST(HlsNames, ValuesOnTheWire)
{
    EXPECT_EQ(HlsConfigSlice, 0);
    EXPECT_EQ(HlsConfigAuth, 15);
    EXPECT_EQ(HlsConfigVodETag, 26);
    EXPECT_EQ(HlsConfigMaxPendingConns, 27);
    EXPECT_EQ(HlsConfigMaxQueuedBytes, 28);
    EXPECT_EQ(HlsConfigFirstRequestSeconds, 29);
    EXPECT_EQ(HlsConfigMaxPendingPerAddress, 30);
    EXPECT_EQ(HlsConfigMaxSessionsPerAddress, 31);
    EXPECT_EQ(HlsAuthType::notSet, 4);
    EXPECT_EQ(HlsSegmentKind::streamedFmp4, 3);
    EXPECT_EQ(SegmentEvent::statusError, 4);
    EXPECT_EQ(HlsRequestTest::needMore, -2);
    EXPECT_EQ(HlsPortService::ownPorts, 1u);
    EXPECT_EQ(HlsPortService::webAppShare, 2u);
}

using HlsConfigTest = ConfigReset;

TEST_F(HlsConfigTest, SliceIsCheckedAsAWhole)
{
    CHlsConfig* c = CHlsConfig::instance();
    HlsSliceConfig bad;
    bad.initlivetsnum = 4; // above tslivenum 3
    EXPECT_EQ(c->setConfig(HlsConfigSlice, &bad), -1);
    HlsSliceConfig zeroLive;
    zeroLive.tsliveduration = 0;
    EXPECT_EQ(c->setConfig(HlsConfigSlice, &zeroLive), -1);
    HlsSliceConfig zeroVod;
    // A zero duration is refused for live but accepted for VOD. Only two fields are changed here,
    // so initlivetsnum reads back as its default of 3.
    zeroVod.tsvodduration = 0;
    zeroVod.tsliveduration = 4;
    EXPECT_EQ(c->setConfig(HlsConfigSlice, &zeroVod), 0);
    HlsSliceConfig out;
    EXPECT_EQ(c->getConfig(HlsConfigSlice, &out), 0);
    EXPECT_EQ(out.tsliveduration, 4);
    EXPECT_EQ(out.initlivetsnum, 3);
}

TEST_F(HlsConfigTest, IntakeBoundsHaveDefaultsAndRanges)
{
    CHlsConfig* c = CHlsConfig::instance();
    struct Case {
        int id;
        int32_t byDefault;
        int32_t highest;
    };
    for (const Case& k : {Case{HlsConfigFirstRequestSeconds, 5, 3600}, Case{HlsConfigMaxPendingPerAddress, 32, INT32_MAX},
                         Case{HlsConfigMaxSessionsPerAddress, 256, INT32_MAX}}) {
        // Starts at a value that is no default, so a getConfig that returned 0 without writing
        // would be noticed.
        int32_t v = -7;
        ASSERT_EQ(c->getConfig(k.id, &v), 0) << k.id;
        EXPECT_EQ(v, k.byDefault) << k.id;
        for (int32_t bad : {0, -1}) EXPECT_EQ(c->setConfig(k.id, &bad), -1) << k.id << " " << bad;
        // Where the highest value is INT32_MAX there is nothing above it to try, and adding one
        // would overflow. For the first case 3601 is tried and must be refused.
        if (k.highest < INT32_MAX) {
            int32_t over = k.highest + 1;
            EXPECT_EQ(c->setConfig(k.id, &over), -1) << k.id;
        }
        // With 0 refused above, 1 is the lowest value accepted.
        int32_t one = 1;
        EXPECT_EQ(c->setConfig(k.id, &one), 0) << k.id;
        ASSERT_EQ(c->getConfig(k.id, &v), 0);
        EXPECT_EQ(v, 1) << k.id;
    }
}

TEST_F(HlsConfigTest, DurationsTrunkedClampAndRefusedIds)
{
    CHlsConfig* c = CHlsConfig::instance();
    HlsSessionDuration d{1, 600};
    EXPECT_EQ(c->setConfig(HlsConfigSessionDuration, &d), -1);
    HlsSessionDuration ok{0, 3};
    EXPECT_EQ(c->setConfig(HlsConfigSessionDuration, &ok), 0);
    // Unlike the slice block, this one is corrected and not refused: the call returns 0, and 1 and
    // 5 both read back as 3. A caller learns the values in force only by reading them again.
    HlsTrunkedConfig t;
    t.trkedtslicenum = 1;
    t.inittsnum = 5;
    EXPECT_EQ(c->setConfig(HlsConfigTrunked, &t), 0);
    HlsTrunkedConfig back;
    c->getConfig(HlsConfigTrunked, &back);
    EXPECT_EQ(back.trkedtslicenum, 3);
    EXPECT_EQ(back.inittsnum, 3);
    int value = 0;
    // The first three are refused as ids. 29 is HlsConfigFirstRequestSeconds, a valid id, and is
    // refused for its value 0.
    for (int id : {-1, 1, 3, 29})
        EXPECT_EQ(c->setConfig(id, &value), -1) << id;
    EXPECT_EQ(c->setConfig(HlsConfigAuth, nullptr), -1);
}

TEST_F(HlsConfigTest, SharedSettingsStayWholeAcrossAChange)
{
    CHlsConfig* c = CHlsConfig::instance();
    const std::shared_ptr<const HlsSettings> before = c->current();
    EXPECT_EQ(c->current(), before); // no change, no new copy
    EXPECT_EQ(c->setConfig(HlsConfigHttpHead, "X-A: 1\r\n"), 0);
    const std::shared_ptr<const HlsSettings> after = c->current();
    // The holder of the earlier pointer goes on seeing the old text: a change publishes a new copy
    // and does not write into the shared one.
    EXPECT_EQ(before->httpHead, "");
    EXPECT_EQ(after->httpHead, "X-A: 1\r\n");
    // A refused change leaves the shared copy as it was.
    HlsSliceConfig bad;
    bad.tslivenum = -5;
    EXPECT_EQ(c->setConfig(HlsConfigSlice, &bad), -1);
    // Compares the pointers, not the contents: a refused change must not even publish an equal
    // copy.
    EXPECT_EQ(c->current(), after);
    // The reset has to reach both ways of reading, the shared copy and the snapshot by value.
    c->reset();
    EXPECT_EQ(c->current()->httpHead, "");
    EXPECT_EQ(c->snapshot().httpHead, "");
}

// A request holds view()'s reference across calls that read the settings
// again; a change in between must not free what it holds.
TEST_F(HlsConfigTest, AViewHeldAcrossChangesStaysWhole)
{
    CHlsConfig* c = CHlsConfig::instance();
    // view() hands out a plain reference that keeps nothing alive by itself, so the settings class
    // has to hold on to the copy after it is replaced.
    const HlsSettings& first = c->view();
    EXPECT_EQ(&c->view(), &first); // no change, the same copy
    EXPECT_EQ(c->setConfig(HlsConfigHttpHead, "X-A: 1\r\n"), 0);
    const HlsSettings& second = c->view();
    EXPECT_EQ(c->setConfig(HlsConfigHttpHead, "X-B: 2\r\n"), 0);
    EXPECT_EQ(c->current()->httpHead, "X-B: 2\r\n");
    // Two changes later, both older copies must still read as they did when they were taken.
    // Keeping just the latest replaced copy would satisfy second but not first.
    EXPECT_EQ(first.httpHead, "");
    EXPECT_EQ(second.httpHead, "X-A: 1\r\n");
    EXPECT_EQ(c->view().httpHead, "X-B: 2\r\n");
    // From here on the test no longer touches first or second and reads through a new view(). The
    // copy in force must survive the release.
    CHlsConfig::releaseRetired();
    EXPECT_EQ(c->view().httpHead, "X-B: 2\r\n");
}

TEST_F(HlsConfigTest, AThreadThatReadTheSettingsSeesALaterChangeFromAnother)
{
    // Each thread keeps its own reference between changes: a change on
    // another thread must still reach it on its next read.
    CHlsConfig* c = CHlsConfig::instance();
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::string seenBefore, seenAfter;
    std::thread reader([&] {
        // Read before the handshake, so this thread already holds its own reference when the main
        // thread makes the change. Without this read the later one would be a first read and prove
        // nothing.
        seenBefore = c->current()->httpHead;
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        // The predicate is tested before sleeping, so a change of step that came early is not
        // waited for. wait releases the mutex, which lets the main thread in to see step 1.
        cv.wait(lock, [&] { return step == 2; });
        seenAfter = c->current()->httpHead;
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    // Made while the reader is parked between its two reads; step 2 is set only after the change
    // has returned.
    EXPECT_EQ(c->setConfig(HlsConfigHttpHead, "X-B: 2\r\n"), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        step = 2;
    }
    cv.notify_all();
    // The join orders the reader's writes before the checks, so the two strings need no lock.
    reader.join();
    EXPECT_EQ(seenBefore, "");
    EXPECT_EQ(seenAfter, "X-B: 2\r\n");
    c->reset();
    EXPECT_EQ(c->current()->httpHead, "");
}

// Login is read back first, so the refused start below is known to run in the notSet state.
TEST_F(HlsConfigTest, LoginStartsNotSet)
{
    HlsAuthConfig auth;
    CHlsConfig::instance()->getConfig(HlsConfigAuth, &auth);
    EXPECT_EQ(auth.authtype, HlsAuthType::notSet);
    EXPECT_EQ(CHlsService::instance()->start(0), -1);
}

// Splits at '\n' alone and keeps a '\r' in the line, so comparing whole lines also checks the line
// ends. "a\nb\n" gives "a" and "b": a final line end adds no empty line, while empty lines in
// between are kept.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

using PlaylistTest = ConfigReset;

TEST_F(PlaylistTest, LiveWindowSlidesWithMeasuredDurations)
{
    // With this setting every line ends in a single '\n'. A '\r' left over would stay in the
    // result of linesOf and break the comparison.
    bool single = true;
    CHlsConfig::instance()->setConfig(HlsConfigEndSingleChar, &single);
    CHlsIndexPublisher p;
    p.setWindowSize(3);
    // Segments 0 and 1 fall out of the window of three, so the list starts at number 2. The
    // durations left, 1999, 2480 and 999 ms, round to 2, 2 and 1, which makes the target 2. The
    // query of the request is repeated on every segment line.
    const unsigned durations[] = {2000, 2000, 1999, 2480, 999};
    for (int i = 0; i < 5; ++i) p.updatePlayList(PlaylistEntry{i, durations[i]}, false);
    std::string out;
    ASSERT_EQ(p.getM3u8Content(out, "/live/dir/name.m3u8?k=v", HlsSegmentKind::ts, 0), 0);
    const std::vector<std::string> expected = {
        "#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-MEDIA-SEQUENCE:2", "#EXT-X-ALLOW-CACHE:NO",
        "#EXT-X-TARGETDURATION:2", "#EXTINF:1.999,", "name_seg_2.ts?k=v", "#EXTINF:2.480,",
        "name_seg_3.ts?k=v", "#EXTINF:0.999,", "name_seg_4.ts?k=v"};
    EXPECT_EQ(linesOf(out), expected);
}

// Rounds to the nearest second and not up: 2499 gives 2 and 2500 gives 3. Zero is lifted to 1.
TEST_F(PlaylistTest, TargetDurationCoversEverySegment)
{
    EXPECT_EQ(targetDurationOf(999), 1u);
    EXPECT_EQ(targetDurationOf(0), 1u);
    EXPECT_EQ(targetDurationOf(2499), 2u);
    EXPECT_EQ(targetDurationOf(2500), 3u);
    // The milliseconds are padded to three digits; without the zero, 10040 would read as 10.4
    // seconds.
    EXPECT_EQ(extinfSeconds(10040), "10.040");
}

TEST_F(PlaylistTest, KeyDiscontinuityEndAndLineEnds)
{
    CHlsIndexPublisher p;
    p.setWindowSize(3);
    // The two flags ask for the discontinuity line and the key line; the key's URI and its IV in
    // hex follow. The true passed to updatePlayList below closes the list.
    PlaylistEntry e{7, 2000, true, true, "https://keys/k1", std::string(32, 'a')};
    p.updatePlayList(e, true);
    std::string out;
    ASSERT_EQ(p.getM3u8Content(out, "/live/a.m3u8", HlsSegmentKind::ts, 0), 0);
    // One search over the whole run fixes the order too: the discontinuity and key lines must
    // stand before the segment they apply to. The EXTINF line ends in a bare '\n' even in the
    // two-character form.
    EXPECT_NE(out.find("#EXT-X-DISCONTINUITY\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/k1\",IV=0x" +
                       std::string(32, 'a') + "\r\n#EXTINF:2.000,\na_seg_7.ts\r\n#EXT-X-ENDLIST\r\n"),
              std::string::npos)
        << out;
}

TEST_F(PlaylistTest, KeyInForceStaysWhenItsSegmentLeaves)
{
    // With a window of two, segments 2 and 3 remain. Segment 2 still depends on key a, announced
    // with segment 0, which has left the list. The key line must therefore move to the first
    // remaining entry, or a player joining now could not decrypt it.
    CHlsIndexPublisher p;
    p.setWindowSize(2);
    p.updatePlayList(PlaylistEntry{0, 2000, false, true, "key://a", std::string(32, '1')}, false);
    p.updatePlayList(PlaylistEntry{1, 2000}, false);
    p.updatePlayList(PlaylistEntry{2, 2000}, false);
    p.updatePlayList(PlaylistEntry{3, 2000, false, true, "key://b", std::string(32, '2')}, false);
    std::string out;
    ASSERT_EQ(p.getM3u8Content(out, "/live/a.m3u8", HlsSegmentKind::ts, 0), 0);
    EXPECT_NE(out.find("URI=\"key://a\",IV=0x" + std::string(32, '1') + "\r\n#EXTINF:2.000,\na_seg_2.ts"),
              std::string::npos)
        << out;
    // Segment 3 brings its own key, so the list has to carry both.
    EXPECT_NE(out.find("URI=\"key://b\""), std::string::npos) << out;
}

// The live text is written once per change and handed again to every
// request for the same URL and kind until the next segment or the end.
TEST_F(PlaylistTest, RepeatedRequestsFollowEveryChange)
{
    // One publisher runs through all the steps, so each row depends on those before it. The second
    // row repeats the first to reach the saved text; the next three change the query, the kind and
    // the name, and must not be given it. With a window of two, adding segment 2 drops 0, hence
    // the sequence number 1.
    CHlsIndexPublisher p;
    p.setWindowSize(2);
    p.updatePlayList(PlaylistEntry{0, 2000}, false);
    struct Step {
        int addSegment; // -1: none
        bool last;
        const char* url;
        int kind;
        const char* present;
        const char* absent;
    };
    const Step steps[] = {
        {-1, false, "/live/a.m3u8", HlsSegmentKind::ts, "a_seg_0.ts\r\n", "a_seg_1"},
        {-1, false, "/live/a.m3u8", HlsSegmentKind::ts, "a_seg_0.ts\r\n", "a_seg_1"},
        {-1, false, "/live/a.m3u8?t=9", HlsSegmentKind::ts, "a_seg_0.ts?t=9\r\n", "a_seg_0.ts\r\n"},
        {-1, false, "/live/a.m3u8", HlsSegmentKind::fmp4, "a_seg_0.m4s\r\n", ".ts"},
        {-1, false, "/live/b.m3u8", HlsSegmentKind::ts, "b_seg_0.ts\r\n", "a_seg"},
        {1, false, "/live/a.m3u8", HlsSegmentKind::ts, "a_seg_1.ts\r\n", "ENDLIST"},
        {2, false, "/live/a.m3u8", HlsSegmentKind::ts, "SEQUENCE:1\r\n", "a_seg_0"},
        {3, true, "/live/a.m3u8", HlsSegmentKind::ts, "a_seg_3.ts\r\n#EXT-X-ENDLIST", "a_seg_1"},
        {-1, false, "/live/a.m3u8", HlsSegmentKind::ts, "#EXT-X-ENDLIST", "a_seg_1"},
    };
    int i = 0;
    for (const Step& step : steps) {
        // The segment goes in before the request of the same row, so a saved text that was not
        // dropped shows up at once.
        if (step.addSegment >= 0) p.updatePlayList(PlaylistEntry{step.addSegment, 2000}, step.last);
        std::string out;
        ASSERT_EQ(p.getM3u8Content(out, step.url, step.kind, 0), 0) << i;
        EXPECT_NE(out.find(step.present), std::string::npos) << i << "\n" << out;
        // The absent text is what catches a stale answer: after segment 2 is added, an old list
        // would still name a_seg_0.
        EXPECT_EQ(out.find(step.absent), std::string::npos) << i << "\n" << out;
        ++i;
    }
}

// A host procedure may answer each caller with another host.
struct CHostPerCaller {
    int calls = 0;
    // The host depends on the caller, so a saved playlist would send caller 2 to the host of
    // caller 1.
    void hostOf(std::string& host, const std::string&, int& caller, int) { host = "http://h" + std::to_string(caller); ++calls; }
};

TEST_F(PlaylistTest, HostProcedureIsAskedForEveryRequest)
{
    CHostPerCaller hosts;
    // The procedure points to a local of this test, while the settings outlive it. The reset in
    // TearDown is what keeps later tests from calling it.
    HlsHostProc proc(&CHostPerCaller::hostOf, &hosts);
    CHlsConfig::instance()->setConfig(HlsConfigHostProc, &proc);
    CHlsIndexPublisher p;
    p.setWindowSize(3);
    p.updatePlayList(PlaylistEntry{0, 2000}, false);
    std::string out;
    // Caller 1 comes back after caller 2, so an answer kept from the first round would show as a
    // missing call in the count below.
    for (int caller : {1, 2, 1}) {
        ASSERT_EQ(p.getM3u8Content(out, "/live/n.m3u8", HlsSegmentKind::ts, caller), 0);
        EXPECT_NE(out.find("http://h" + std::to_string(caller) + "/live/n_seg_0.ts"), std::string::npos) << out;
    }
    EXPECT_EQ(hosts.calls, 3);
}

TEST_F(PlaylistTest, RefusedUrlsLeaveTheOutput)
{
    CHlsIndexPublisher p;
    p.setWindowSize(3);
    std::string out = "kept";
    // Refused are a URL that does not end in a playlist name and one without a slash. The output
    // must keep its old text, so a caller can tell a refusal only by the return value.
    EXPECT_EQ(p.getM3u8Content(out, "/live/a.ts", HlsSegmentKind::ts, 0), -1);
    EXPECT_EQ(p.getM3u8Content(out, "name.m3u8", HlsSegmentKind::ts, 0), -1);
    EXPECT_EQ(out, "kept");
    std::string host = "http://cdn.example";
    // What the pointer has to point to depends on the id: a std::string here, the characters
    // themselves for HlsConfigHttpHead. A mix-up would not be caught by the compiler.
    CHlsConfig::instance()->setConfig(HlsConfigHostInfo, &host);
    CHlsIndexPublisher withHost;
    withHost.setWindowSize(3);
    withHost.updatePlayList(PlaylistEntry{0, 2000}, false);
    ASSERT_EQ(withHost.getM3u8Content(out, "/live/name.m3u8", HlsSegmentKind::ts, 0), 0);
    EXPECT_NE(out.find("http://cdn.example/live/name_seg_0.ts"), std::string::npos) << out;
}

// A key provider with a key text per index.
class TestKey : public IHlsKey {
public:
    explicit TestKey(std::vector<std::string> keys) : m_keys(std::move(keys)) {}
    // The object deletes itself, so it has to come from new, as in keyOf.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    bool needEncrypt(const std::string&) override { return true; }
    void getKey(int index, std::string& uri, std::string& key) override
    {
        uri = "key://" + std::to_string(index);
        key = m_keys[static_cast<size_t>(index) % m_keys.size()];
    }

private:
    std::vector<std::string> m_keys;
};

Component::TComPtr<IHlsKey> keyOf(std::vector<std::string> keys)
{
    auto* k = new TestKey(std::move(keys));
    k->addRef();
    return Component::TComPtr<IHlsKey>(k, nullptr);
}

// Decrypts with OpenSSL directly, apart from CHlsEncrypt, so a mistake there cannot cancel itself
// out. The key must hold 16 bytes and ivHex 32 hex digits.
std::vector<uint8_t> decrypt(const std::string& key, const std::string& ivHex, const Corsa::CMediaFrame& data)
{
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(std::stoi(ivHex.substr(2 * i, 2), nullptr, 16));
    // EVP_DecryptUpdate may write up to one block more than its input, hence the 16 spare bytes.
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, data.getBuffer(), static_cast<int>(data.size())), 1);
    // The last step checks the padding and fails when it is malformed, as it nearly always is
    // after a wrong key or a cut segment.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Drops the padding and the spare room: 1008 encrypted bytes come back as 1000.
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The bytes count up from 0 and wrap at 256, running on across packet borders, so lost or swapped
// packets show. 1000 bytes make packets of 300, 300, 300 and 100; 300 is no multiple of 16, so
// cipher blocks straddle the borders.
TsSegment segmentOf(size_t total)
{
    TsSegment seg;
    size_t done = 0;
    while (done < total) {
        size_t n = std::min<size_t>(300, total - done);
        Corsa::CMediaFrame f(n);
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(done + i);
        // Makes append start at the front, whatever size the constructor left.
        f.setSize(0);
        f.append(bytes.data(), n);
        seg.packets.push_back({1, f});
        done += n;
    }
    seg.tsLen = static_cast<int>(total);
    return seg;
}

TEST(HlsEncryptTest, PaddedCbcDecryptsBackWithTheAnnouncedIv)
{
    const std::string key = "0123456789abcdef";
    // One length falls inside a cipher block and one on its border. Padding is added in both
    // cases: 1000 grows to 1008, and 1024 gains a full block and becomes 1040.
    for (size_t length : {1000u, 1024u}) {
        CHlsEncrypt enc(keyOf({key}));
        std::string uri, iv;
        // Comes before encrypt, which takes the key and IV from the entry made here.
        ASSERT_TRUE(enc.getkeyinfo(0u, uri, iv));
        EXPECT_EQ(uri, "key://0");
        ASSERT_EQ(iv.size(), 32u);
        TsSegment seg = segmentOf(length);
        ASSERT_TRUE(enc.encrypt(0, seg));
        // The four packets have become one frame, since the cipher runs over the whole segment.
        ASSERT_EQ(seg.packets.size(), 1u);
        EXPECT_EQ(static_cast<size_t>(seg.tsLen), (length / 16 + 1) * 16);
        std::vector<uint8_t> plain = decrypt(key, iv, seg.packets.front().frame);
        // An assert, because the loop below indexes plain up to length.
        ASSERT_EQ(plain.size(), length);
        for (size_t i = 0; i < length; ++i) ASSERT_EQ(plain[i], static_cast<uint8_t>(i)) << i;
    }
}

TEST(HlsEncryptTest, SingleKeyFormReportsOnlyNewKeys)
{
    CHlsEncrypt enc(keyOf({"0123456789abcdef"}));
    std::string uri, iv;
    EXPECT_TRUE(enc.getkeyinfo(0u, uri, iv));
    std::string iv2;
    // The URI for index 1 differs but the key text is the same, so the key does not count as new
    // and no IV is handed out. The playlist then needs no further key line.
    EXPECT_FALSE(enc.getkeyinfo(1u, uri, iv2));
    EXPECT_TRUE(iv2.empty());
    // The existing entry was moved on to index 1 and no second one was added. In this form a
    // segment has to be encrypted before the key of the next one is asked for.
    EXPECT_EQ(enc.keys().at(0).index, 1);
    TsSegment seg = segmentOf(200);
    EXPECT_FALSE(enc.encrypt(0, seg)) << "the entry serves segment 1 now";
    EXPECT_TRUE(enc.encrypt(1, seg));

    // Fifteen characters are one short of an AES-128 key. The key is refused, no entry is stored,
    // and encrypt then fails instead of letting the segment through in the clear.
    CHlsEncrypt shortKey(keyOf({"0123456789abcde"}));
    EXPECT_FALSE(shortKey.getkeyinfo(0u, uri, iv));
    EXPECT_TRUE(shortKey.keys().empty());
    TsSegment plain = segmentOf(200);
    EXPECT_FALSE(shortKey.encrypt(0, plain)) << "never served without a key";
}

TEST(HlsEncryptTest, PerSegmentFormSharesIvOfARepeatedKey)
{
    CHlsEncrypt enc(keyOf({"aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
    // Asks for three segments at once. The first two share a key, so the second has an empty
    // ivHex, which means the IV before it still holds; the third has a new key and its own IV.
    std::list<KeyUriIv> list;
    ASSERT_TRUE(enc.getkeyinfo(3, list));
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ(it->ivHex.size(), 32u);
    EXPECT_TRUE((++it)->ivHex.empty());
    EXPECT_EQ((++it)->ivHex.size(), 32u);
    // Although the list leaves the repeated IV out, the stored entry has it, because encrypting
    // segment 1 needs the real bytes.
    EXPECT_EQ(std::memcmp(enc.keys()[0].iv, enc.keys()[1].iv, 16), 0);
    std::list<KeyUriIv> none;
    // Zero segments is no error: the call succeeds and the list stays empty.
    CHlsEncrypt other(keyOf({"aaaaaaaaaaaaaaaa"}));
    EXPECT_TRUE(other.getkeyinfo(0, none));
    EXPECT_TRUE(none.empty());
}

TEST(HlsRequestTestTable, RecognisesLivePlaylistsAndSegments)
{
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n", HlsRequestTest::hls},
        {"GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: x\r\n", HlsRequestTest::needMore},
        {"GET /index.html HTTP/1.1\r\n\r\n", HlsRequestTest::notHls},
        {"GET /live/ch1_0_seg_3.ts HTTP/1.1\r\n\r\n", HlsRequestTest::hls},
        {"GET /other/ch1.m3u8 HTTP/1.1\r\n\r\n", HlsRequestTest::notHls},
        {"GET /vod/rec.m3u8 HTTP/1.1\r\n\r\n", HlsRequestTest::hls},
        {"GET ", HlsRequestTest::needMore},
    };
    // A matching URL alone is not enough: until the blank line ends the head the answer is
    // needMore, so the caller must keep the bytes and ask again. A playlist name outside /live/
    // and /vod/ is refused. The length passed leaves out the terminating zero.
    for (const Case& c : cases)
        EXPECT_EQ(isHlsRequestText(c.text, static_cast<int>(std::strlen(c.text))), c.expected) << c.text;
    EXPECT_EQ(isHlsRequestText(nullptr, 4), HlsRequestTest::notHls);
}

TEST(SegmentRegistry, IdleCountsAndRefusedUrls)
{
    // Half the number, rounded up and never below 1: 301 gives 151, and 0 gives 1, so no input
    // leads to a count of zero.
    EXPECT_EQ(CSegmentFactory::idleCountOf(300), 150);
    EXPECT_EQ(CSegmentFactory::idleCountOf(0), 1);
    EXPECT_EQ(CSegmentFactory::idleCountOf(1), 1);
    EXPECT_EQ(CSegmentFactory::idleCountOf(301), 151);
    EXPECT_FALSE(CSegmentFactory::instance()->create("/other/x", 0));
    EXPECT_FALSE(CSegmentFactory::instance()->create("/vod/x", 2)) << "streamed kinds need a live URL";
    unsigned users = 0;
    int idle = 0;
    // Looking up a URL that was refused above finds no entry: a failed create leaves nothing
    // behind under that name.
    EXPECT_FALSE(CSegmentFactory::instance()->entryOf("/other/x", users, idle));
}

} // namespace
