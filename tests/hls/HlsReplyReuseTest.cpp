// A thread's kept reply is handed to the next session only when every input
// of the reply builder is the same: any other status, length, type, line or
// body byte (a playlist after its update has as many bytes as before, most
// of the time) builds a new one.
#include "Http/Hls/Server/HlsReplyReuse.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ostrel::Flumen;

namespace {

Corsa::CMediaFrame frameOf(const std::string& text)
{
    Corsa::CMediaFrame f(text.size());
    f.append(text.data(), text.size());
    return f;
}

TEST(HlsReplyReuse, OnlyTheSameInputsGetTheKeptReply)
{
    const std::string playlist = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n";
    const std::string updated = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:8\n"; // as long as before
    const std::string cors = "Access-Control-Allow-Origin: *\r\n";
    const std::string named = "Access-Control-Allow-Origin: http://a.test\r\n";
    const HlsReplyKey kept{200, true, static_cast<int>(playlist.size()), "application/vnd.apple.mpegurl", cors, "",
                           playlist.c_str()};
    struct Row {
        const char* name;
        HlsReplyKey key;
        bool found;
    };
    auto with = [&](auto change) {
        HlsReplyKey k = kept;
        change(k);
        return k;
    };
    const std::string copy = playlist; // equal bytes elsewhere
    const Row rows[] = {
        {"the same", kept, true},
        {"the same bytes at another address", with([&](HlsReplyKey& k) { k.body = copy.c_str(); }), true},
        {"the updated playlist", with([&](HlsReplyKey& k) { k.body = updated.c_str(); }), false},
        {"another status", with([](HlsReplyKey& k) { k.status = 404; }), false},
        {"closing", with([](HlsReplyKey& k) { k.keepAlive = false; }), false},
        {"another length", with([](HlsReplyKey& k) { k.length -= 1; }), false},
        {"another type", with([](HlsReplyKey& k) { k.type = "video/octet-stream"; }), false},
        {"no type", with([](HlsReplyKey& k) { k.type = nullptr; }), false},
        {"another origin's lines", with([&](HlsReplyKey& k) { k.extraLines = named; }), false},
        {"no CORS lines", with([](HlsReplyKey& k) { k.extraLines = ""; }), false},
        {"a login's challenge", with([](HlsReplyKey& k) { k.ownLines = "WWW-Authenticate: Digest\r\n"; }), false},
        {"no body", with([](HlsReplyKey& k) { k.body = nullptr; }), false},
    };
    CHlsReplyReuse reuse;
    Corsa::CMediaFrame out;
    EXPECT_FALSE(reuse.find(kept, out)) << "nothing kept yet";
    const Corsa::CMediaFrame built = frameOf("HTTP/1.1 200 OK\r\n\r\n" + playlist);
    reuse.keep(kept, built);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Corsa::CMediaFrame found;
        ASSERT_EQ(reuse.find(r.key, found), r.found);
        if (r.found) {
            EXPECT_EQ(found.getBuffer(), built.getBuffer()); // shared, not copied
        }
    }
    // A new reply takes the old one's place.
    const HlsReplyKey next = with([&](HlsReplyKey& k) { k.body = updated.c_str(); });
    reuse.keep(next, frameOf("HTTP/1.1 200 OK\r\n\r\n" + updated));
    EXPECT_FALSE(reuse.find(kept, out));
    EXPECT_TRUE(reuse.find(next, out));
}

TEST(HlsReplyReuse, SegmentHeadsAreKeptLongBodiesAreNot)
{
    // A segment's head has no body: players of one segment share it.
    const HlsReplyKey head{200, true, 1 << 20, "video/octet-stream", "", "", nullptr};
    CHlsReplyReuse reuse;
    reuse.keep(head, frameOf("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n"));
    Corsa::CMediaFrame out;
    EXPECT_TRUE(reuse.find(head, out));
    const std::string longList(CHlsReplyReuse::maxKeptBody + 1, '#');
    const HlsReplyKey vod{200, true, static_cast<int>(longList.size()), "application/vnd.apple.mpegurl", "", "",
                          longList.c_str()};
    reuse.keep(vod, frameOf(longList));
    EXPECT_FALSE(reuse.find(vod, out));
    EXPECT_FALSE(reuse.find(head, out)) << "the long reply still took the kept one's place";
}

} // namespace
