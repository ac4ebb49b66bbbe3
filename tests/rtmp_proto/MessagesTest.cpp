#include "RtmpTestUtil.h"

#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Utils/RtmpUrlParser.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;
using RtmpTest::Cut;
using RtmpTest::hex;

namespace {

struct Built {
    Bytes wire;
    Cut message;
};

// Builds with a fresh table and cuts the result back into its message.
template <class F>
Built build(F&& f, uint32_t capacity = 4096)
{
    RtmpOutChannel channels[320];
    Corsa::CMediaFrame frame(capacity);
    Built b;
    if (f(channels, frame) != 0)
        return b;
    b.wire = RtmpTest::frameBytes(frame);
    std::vector<Cut> cuts = RtmpTest::dechunk(b.wire);
    if (cuts.size() == 1)
        b.message = cuts[0];
    return b;
}

Variant request(uint32_t channel, uint32_t stream, double id)
{
    Variant r;
    r["header"]["channelId"] = channel;
    r["header"]["streamId"] = stream;
    r["invoke"]["id"] = id;
    return r;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace

TEST(RtmpClientMessages, CommandBodies)
{
    CRtmpReqParser c;
    Variant none;
    Built cs = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_invoke_create_stream(ch, 320, f, 9, 7, 0, true, 2, none);
    });
    EXPECT_EQ(cs.message.bytes, hex("02 000c 63726561746553747265616d 00 4000000000000000 05"));
    EXPECT_EQ(cs.message.head.chunkStreamId, 3u);
    EXPECT_EQ(cs.message.head.messageStreamId, 0u);

    Variant playArgs;
    playArgs.PushToArray(Variant(std::string("s")));
    Built play = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_invoke_play(ch, 320, f, 3, 1, 0, true, 4, playArgs);
    });
    EXPECT_EQ(play.wire[0], 0x08);
    EXPECT_EQ(play.message.head.messageStreamId, 1u);
    Built pub = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_invoke_publish(ch, 320, f, 3, 1, 0, true, 5, playArgs);
    });
    EXPECT_EQ(pub.message.head.chunkStreamId, 4u);
    Built del = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_invoke_delete_stream(ch, 320, f, 9, 5, 0, true, 6, playArgs);
    });
    EXPECT_EQ(del.message.head.chunkStreamId, 3u);
    EXPECT_EQ(del.message.head.messageStreamId, 0u);

    Built buf = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_usercontrol_set_buf_len(ch, 320, f, 1, 30000);
    });
    EXPECT_EQ(buf.message.bytes, hex("0003 00000001 00007530"));
    EXPECT_EQ(buf.message.head.chunkStreamId, 2u);

    Variant connect;
    connect["app"] = "live";
    connect["tcUrl"] = "rtmp://127.0.0.1:1935/live";
    connect["flashVer"] = "FMLE/3.0 (compatible; flumen)";
    connect["swfUrl"] = "rtmp://127.0.0.1:1935/live";
    connect["type"] = "nonprivate";
    Variant args;
    args.PushToArray(connect);
    Built conn = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return c.get_invokeconnect(ch, 320, f, 3, 0, 0, false, 1, args);
    });
    ASSERT_GT(conn.message.bytes.size(), 128u);
    EXPECT_EQ(conn.wire[12 + 128], 0xC3);
    EXPECT_LT(text(conn.message.bytes).find("app"), text(conn.message.bytes).find("flashVer"));
}

TEST(RtmpServerMessages, ControlAndMediaHeaders)
{
    CRtmpRspParser s;
    Built bw = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_peerbw(ch, 320, f, 2500000, 2); });
    EXPECT_EQ(bw.message.bytes, hex("002625A0 02"));
    EXPECT_EQ(bw.message.head.messageType, 6);
    using Fn = int (CRtmpRspParser::*)(RtmpOutChannelsView, uint32_t, Corsa::CMediaFrame&, uint32_t);
    const std::pair<Fn, const char*> events[] = {{&CRtmpRspParser::get_usercontrolstreambegin, "0000 00000001"},
                                                 {&CRtmpRspParser::get_usercontrolstreameof, "0001 00000001"},
                                                 {&CRtmpRspParser::get_usercontrolstreamisrecorded, "0004 00000001"}};
    for (auto [fn, body] : events) {
        Built e = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return (s.*fn)(ch, 320, f, 1); });
        EXPECT_EQ(e.message.bytes, hex(body));
        EXPECT_EQ(e.message.head.chunkStreamId, 2u);
    }
    Built empty = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_empty_audiopack(ch, 320, f, 6, 1); });
    EXPECT_EQ(empty.wire, hex("06 000000 000000 08 01000000"));

    Built aac = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_audio_metapack(ch, 320, f, 9, 1, 0, 48000);
    });
    EXPECT_EQ(aac.wire, hex("14 000000 000004 08 01000000 AF00 1188"));

    Bytes sps(200, 0x42), pps = hex("68 EE 3C 80 00");
    sps[0] = 0x67;
    H264ParameterSets h264{sps.data(), 201, pps.data(), 5};
    H265ParameterSets h265{};
    Built avc = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_video_metapack(ch, 320, f, 9, 1, 0, h264, h265, 2);
    });
    ASSERT_EQ(avc.message.bytes.size(), 11u + 200 + 4 + 16);
    EXPECT_EQ(avc.wire[0], 0x15);
    EXPECT_EQ(avc.wire[12 + 128], 0xC0 | 21);
    EXPECT_EQ(Bytes(avc.message.bytes.begin() + 11, avc.message.bytes.begin() + 22),
              hex("17 00 000000 01 424242 FF E1"));
}

TEST(RtmpServerMessages, CommandReplies)
{
    CRtmpRspParser s;
    Variant rel = request(5, 1, 2);
    Built r = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_releaseStream_result(ch, 320, f, rel); });
    EXPECT_EQ(r.message.bytes, hex("02 0007 5F726573756C74 00 4000000000000000 05 05"));
    EXPECT_EQ(r.message.head.chunkStreamId, 5u);

    Built bw = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_onbwdone(ch, 320, f, 8192); });
    EXPECT_EQ(bw.message.bytes, hex("02 0008 6F6E4257446F6E65 00 0000000000000000 05 00 40C0000000000000"));
    EXPECT_EQ(bw.message.head.chunkStreamId, 3u);

    Variant conn = request(3, 0, 1);
    conn["invoke"]["parameters"][0u]["app"] = "live";
    Built cr = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invokeconnect_result(ch, 320, f, conn); });
    EXPECT_EQ(cr.message.bytes.size(), 189u);
    EXPECT_EQ(cr.wire.size(), 202u);
    std::string body = text(cr.message.bytes);
    EXPECT_LT(body.find("fmsVer"), body.find("capabilities"));
    EXPECT_NE(body.find(text(hex("0c6361706162696c6974696573 00 403F000000000000"))), std::string::npos);
    EXPECT_LT(body.find("description"), body.find("objectEncoding"));

    Variant enc = request(3, 0, 1);
    enc["invoke"]["parameters"][0u]["objectEncoding"] = 3.0;
    Built e3 = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invokeconnect_result(ch, 320, f, enc); });
    EXPECT_NE(text(e3.message.bytes).find(text(hex("0e6f626a656374456e636f64696e67 00 4008000000000000"))),
              std::string::npos);

    Variant frac = request(3, 0, 2.7);
    Variant args;
    args.PushToArray(Variant());
    Built gr = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_result(ch, 320, f, frac, args); });
    EXPECT_EQ(Bytes(gr.message.bytes.begin() + 10, gr.message.bytes.begin() + 19), hex("00 4000000000000000"));

    Variant cs = request(3, 0, 4);
    Built one = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_createstreamresult(ch, 320, f, cs, 1); });
    EXPECT_EQ(one.message.bytes, hex("02 0007 5F726573756C74 00 4010000000000000 05 00 3FF0000000000000"));
    Built zero = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_createstreamresult(ch, 320, f, cs, 0); });
    EXPECT_EQ(zero.message.bytes, hex("02 0007 5F726573756C74 00 4010000000000000 05 05"));

    Variant fc = request(3, 0, 3);
    fc["invoke"]["parameters"][1u] = "abc";
    Built fcp = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_onFCPublish(ch, 320, f, fc); });
    std::string fcb = text(fcp.message.bytes);
    EXPECT_LT(fcb.find("code"), fcb.find("description"));
    EXPECT_NE(fcb.find(text(hex("0003 616263 000009"))), std::string::npos);

    Variant far = request(320, 0, 1);
    EXPECT_TRUE(build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_releaseStream_result(ch, 320, f, far); }).wire.empty());
    Variant edge = request(319, 0, 1);
    EXPECT_FALSE(build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invoke_releaseStream_result(ch, 320, f, edge); }).wire.empty());
    EXPECT_TRUE(build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) { return s.get_invokeconnect_result(ch, 320, f, conn); }, 100).wire.empty());
}

TEST(RtmpServerMessages, StatusAndData)
{
    CRtmpRspParser s;
    Built start = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_invoke_onstatus_streamplay_start(ch, 320, f, 5, 1, 0, false, 0, "d", "s", "c");
    });
    ASSERT_EQ(start.message.bytes.size(), 114u);
    std::string b = text(start.message.bytes);
    EXPECT_LT(b.find("level"), b.find("code"));
    EXPECT_LT(b.find("description"), b.find("details"));
    EXPECT_LT(b.find("details"), b.find("clientid"));
    EXPECT_EQ(Bytes(start.message.bytes.end() - 3, start.message.bytes.end()), hex("000009"));
    Built stop = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_invoke_onstatus_streamplay_stop(ch, 320, f, 5, 1, 0, true, 0, "d", "s", "c");
    });
    ASSERT_EQ(stop.message.bytes.size(), 124u);
    EXPECT_EQ(Bytes(stop.message.bytes.end() - 6, stop.message.bytes.end()), hex("020000 000009"));
    Built pub = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_invoke_onstatus_stream_publish(ch, 320, f, 5, 1, 0, false, 0, "d", "s", "c");
    });
    EXPECT_EQ(pub.message.bytes.size(), 104u);
    EXPECT_EQ(text(pub.message.bytes).find("details"), std::string::npos);

    Built access = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_notify_rtmpsample_access(ch, 320, f, 5, 1, 0, true);
    });
    EXPECT_EQ(access.message.bytes, hex("02 0011 7C52746D7053616D706C65416363657373 0100 0100"));
    Built data = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_notify_onstatusdatastart(ch, 320, f, 5, 1, 0, true);
    });
    EXPECT_EQ(data.message.bytes.size(), 44u);
    Built done = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_notify_onplaystatusplaycomplete(ch, 320, f, 5, 1, 0, true, 1000, 10);
    });
    ASSERT_EQ(done.message.bytes.size(), 102u);
    std::string d = text(done.message.bytes);
    EXPECT_LT(d.find("code"), d.find("duration"));
    EXPECT_NE(d.find(text(hex("0008 6475726174696f6e 00 4024"))), std::string::npos);
    EXPECT_NE(d.find(text(hex("0005 6279746573 00 408F40"))), std::string::npos);

    Variant meta;
    meta["width"] = 640.0;
    meta["height"] = 360.0;
    meta["duration"] = 4.0;
    Built md = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_notify_onmetadata(ch, 320, f, 5, 1, 0, true, meta);
    });
    std::string m = text(md.message.bytes);
    EXPECT_LT(m.find("duration"), m.find("width"));
    EXPECT_LT(m.find("width"), m.find("height"));
    EXPECT_LT(m.find("height"), m.find("Server"));
    EXPECT_TRUE(meta.HasKey("Server"));
    Variant nullMeta;
    Built nm = build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
        return s.get_notify_onmetadata(ch, 320, f, 5, 1, 0, true, nullMeta);
    });
    EXPECT_NE(text(nm.message.bytes).find("rtmpserver1.0"), std::string::npos);

    EXPECT_TRUE(build([&](RtmpOutChannel* ch, Corsa::CMediaFrame& f) {
                    return s.get_invoke_onstatus_streamplay_reset(ch, 320, f, 320, 1, 0, false, 0, "d", "s", "c");
                }).wire.empty());
    Corsa::CMediaFrame f(4096);
    EXPECT_EQ(s.get_invoke_onstatus_stream_publish(nullptr, 320, f, 5, 1, 0, false, 0, "d", "s", "c"), -1);
}

TEST(RtmpUrl, Parse)
{
    struct Case {
        const char* url;
        int result;
        int proto;
        const char* ip;
        uint32_t port;
        const char* app;
        const char* playpath;
        const char* tcUrl;
    };
    const Case cases[] = {
        {"rtmp://10.0.0.5/live/cam1", 0, 0, "10.0.0.5", 1935, "live", "cam1", "rtmp://10.0.0.5/live"},
        {"rtmp://10.0.0.5:1936/live/inst/cam1", 0, 0, "10.0.0.5", 1936, "live/inst", "cam1",
         "rtmp://10.0.0.5:1936/live/inst"},
        {"RTMPS://10.0.0.5/live/cam1", 0, 4, "10.0.0.5", 1935, "live", "cam1", "RTMPS://10.0.0.5/live"},
        {"rtmpt://10.0.0.5/live/cam1", -1, 1, "", 0, "", "", ""},
        {"http://10.0.0.5/live/cam1", -1, 7, "", 0, "", "", ""},
        {"rtmp://10.0.0.5", -1, 0, "", 0, "", "", ""},
        {"rtmp:///live", -1, 0, "", 0, "", "", ""},
        {"rtmp://10.0.0.5:0/live", -1, 0, "10.0.0.5", 0, "", "", ""},
        {"rtmp://10.0.0.5/live", 0, 0, "10.0.0.5", 1935, "live", "", "rtmp://10.0.0.5/live"},
        {"rtmp://10.0.0.5/live/s", 0, 0, "10.0.0.5", 1935, "live", "s", "rtmp://10.0.0.5/live"},
        {"rtmp://10.0.0.5/", 0, 0, "10.0.0.5", 1935, "", "", "rtmp://10.0.0.5/"},
        {"rtmp://h/vod/movie.mp4", 0, 0, "h", 1935, "vod", "mp4:movie", "rtmp://h/vod"},
        {"rtmp://h/vod/clip.f4v", 0, 0, "h", 1935, "vod", "mp4:clip", "rtmp://h/vod"},
        {"rtmp://h/vod/song.mp3", 0, 0, "h", 1935, "vod", "mp3:song", "rtmp://h/vod"},
        {"rtmp://h/vod/rec.flv", 0, 0, "h", 1935, "vod", "rec", "rtmp://h/vod"},
        {"rtmp://h/vod/mp4:movie.mp4", 0, 0, "h", 1935, "vod", "mp4:movie.mp4", "rtmp://h/vod"},
        {"rtmp://h/vod/.mp4", 0, 0, "h", 1935, "vod", "mp4:.mp4", "rtmp://h/vod"},
        {"rtmp://h/vod/cam1?token=1", 0, 0, "h", 1935, "vod", "cam1?token=1", "rtmp://h/vod"},
        {"rtmp://h/vod/MOVIE.MP4", 0, 0, "h", 1935, "vod", "MOVIE.MP4", "rtmp://h/vod"},
    };
    for (const Case& c : cases) {
        CRtmpUrlParser p;
        EXPECT_EQ(p.parseUrl(c.url), c.result) << c.url;
        int proto = -1;
        std::string ip, app, playpath, tcUrl;
        uint32_t port = 0;
        p.getProtocol(proto);
        p.getHost(ip, port);
        p.getApp(app);
        p.getPlaypath(playpath);
        p.getTcUrl(tcUrl);
        EXPECT_EQ(proto, c.proto) << c.url;
        if (c.result == 0) {
            EXPECT_EQ(ip, c.ip) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
            EXPECT_EQ(app, c.app) << c.url;
            EXPECT_EQ(playpath, c.playpath) << c.url;
            EXPECT_EQ(tcUrl, c.tcUrl) << c.url;
        }
    }
    CRtmpUrlParser p;
    EXPECT_EQ(p.parseUrl(nullptr), -1);
}

TEST(RtmpServerMessages, DeepCommandFailsToParse)
{
    // "connect", 1.0, then 16 MiB of nested object markers.
    Bytes body = hex("02 0007 636f6e6e656374 00 3FF0000000000000");
    body.resize(body.size() + (16u << 20), 0x03);
    CRtmpRspParser s;
    Variant m;
    EXPECT_EQ(s.parseRequest(20, body.data(), static_cast<uint32_t>(body.size()), m), -1);
}

TEST(RtmpFlvMeta, SequenceHeaders)
{
    uint8_t out[512];
    uint32_t len = sizeof out;
    EXPECT_EQ(AudioFlvMeta(out, len, 44100), 4);
    EXPECT_EQ(Bytes(out, out + 4), hex("AF00 1208"));
    len = 3;
    EXPECT_EQ(AudioFlvMeta(out, len, 44100), -1);

    const Bytes vps = hex("40 01 0C 01 FF FF"), sps = hex("42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 5D A0"),
                pps = hex("44 01 C1 72");
    H265ParameterSets sets{sps.data(), static_cast<int32_t>(sps.size()), pps.data(), static_cast<int32_t>(pps.size()),
                           vps.data(), static_cast<int32_t>(vps.size())};
    len = sizeof out;
    ASSERT_EQ(H265FlvMeta(out, len, sets, 0), 0);
    EXPECT_EQ(len, 5u + 23 + 15 + vps.size() + sps.size() + pps.size());
    EXPECT_EQ(Bytes(out, out + 7), hex("1C 00 000000 01 01"));
    // Level read from behind the emulation-prevention bytes.
    EXPECT_EQ(out[5 + 12], 0x5D);
    EXPECT_EQ(out[5 + 22], 3);
    EXPECT_EQ(Bytes(out + 28, out + 33), hex("A0 0001 0006"));
    len = 20;
    EXPECT_EQ(H265FlvMeta(out, len, sets, 0), -1);
}
