/*
 * Attaches SDP texts to CSdpParser and checks the fields read from them, the text written back by
 * getStream, and the refusal of malformed input. Fixed descriptions drive the table and detail
 * tests, one test builds a description through the editing calls, and another has ffmpeg write one
 * when it is installed. The last test covers the text pool, which shares one copy among holders of
 * equal texts. Each test makes its own parser, so no parsed state carries over between them.
 */
#include "support/MissingPeer.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"

#include "RtpTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using Corsa::CSdpParser;

namespace {

// As ffmpeg writes it for an H.264 + AAC pair ("-f rtp -sdp_file").
const char* kFfmpegH264Aac =
  "v=0\n"
  "o=- 0 0 IN IP4 127.0.0.1\n"
  "s=No Name\n"
  "t=0 0\n"
  "a=tool:libavformat 59.27.100\n"
  "m=video 5004 RTP/AVP 96\n"
  "c=IN IP4 127.0.0.1\n"
  "b=AS:809\n"
  "a=rtpmap:96 H264/90000\n"
  "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,aO8PyA==; "
  "profile-level-id=4D401E\n"
  "m=audio 5006 RTP/AVP 97\n"
  "c=IN IP4 127.0.0.1\n"
  "b=AS:64\n"
  "a=rtpmap:97 MPEG4-GENERIC/48000/1\n"
  "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3; config=118856E500\n";

// In the form GStreamer's RTSP server answers DESCRIBE (H.264 + Opus).
const char* kGstreamerStyle =
  "v=0\r\n"
  "o=- 1188340656180883 1 IN IP4 127.0.0.1\r\n"
  "s=Session streamed with GStreamer\r\n"
  "i=rtsp-server\r\n"
  "t=0 0\r\n"
  "a=tool:GStreamer\r\n"
  "a=type:broadcast\r\n"
  "a=range:npt=now-\r\n"
  "a=control:rtsp://127.0.0.1:8554/test\r\n"
  "m=video 0 RTP/AVP 96\r\n"
  "c=IN IP4 0.0.0.0\r\n"
  "b=AS:2000\r\n"
  "a=rtpmap:96 H264/90000\r\n"
  "a=framerate:30\r\n"
  "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,aO8PyA==;"
  "profile-level-id=4d401e\r\n"
  "a=control:rtsp://127.0.0.1:8554/test/stream=0\r\n"
  "a=ts-refclk:local\r\n"
  "a=mediaclk:sender\r\n"
  "m=audio 0 RTP/AVP 97\r\n"
  "c=IN IP4 0.0.0.0\r\n"
  "a=rtpmap:97 OPUS/48000/2\r\n"
  "a=control:rtsp://127.0.0.1:8554/test/stream=1\r\n";

// The example of RFC 4566 section 5.
const char* kRfcExample =
  "v=0\r\n"
  "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
  "s=SDP Seminar\r\n"
  "i=A Seminar on the session description protocol\r\n"
  "u=http://www.example.com/seminars/sdp.pdf\r\n"
  "e=j.doe@example.com (Jane Doe)\r\n"
  "c=IN IP4 224.2.17.12/127\r\n"
  "t=2873397496 2873404696\r\n"
  "a=recvonly\r\n"
  "m=audio 49170 RTP/AVP 0\r\n"
  "m=video 51372 RTP/AVP 99\r\n"
  "a=rtpmap:99 h263-1998/90000\r\n";

// A camera answering DESCRIBE: private packing announced, back channel,
// multicast with a source filter, MIKEY keying.
const char* kCamera =
  "v=0\r\n"
  "o=- 1 1 IN IP4 192.168.1.64\r\n"
  "s=Lumatik\r\n"
  "t=0 0\r\n"
  "a=control:*\r\n"
  "a=packetization-supported:OX\r\n"
  "a=rtppayload-supported:OX\r\n"
  "a=range:npt=now-\r\n"
  "a=key-mgmt:mikey AQAFgM0XiAwBAAAAAAAAAA==\r\n"
  "m=video 40000 RTP/AVP 98\r\n"
  "c=IN IP4 239.1.2.3/16\r\n"
  "a=rtpmap:98 H265/90000\r\n"
  "a=fmtp:98 sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwA/ugJA; "
  "sprop-sps=QgEBAWAAAAMAkAAAAwAAAwA/oAUCAXHy5bpKTC8BaAgAAAMACAAAAwDIQA==; sprop-pps=RAHAc8GJ\r\n"
  "a=control:trackID=0\r\n"
  "a=framerate:25.000000\r\n"
  "a=source-filter: incl IN IP4 239.1.2.3 192.168.1.64\r\n"
  "m=audio 40002 RTP/AVP 8\r\n"
  "a=rtpmap:8 PCMA/8000\r\n"
  "a=control:trackID=1\r\n"
  "m=audio 0 RTP/AVP 0\r\n"
  "a=control:trackID=5\r\n"
  "a=sendonly\r\n"
  "m=application 0 RTP/AVP 107\r\n"
  "a=rtpmap:107 vnd.onvif.metadata/90000\r\n"
  "a=control:trackID=4\r\n";

// Expected results for one description. The indexes are positions among all m= sections, not among
// those of the same kind, and firstPayload and firstRate belong to section 0 whatever its kind.
struct Expect {
  const char* name;
  const char* text;
  int media;
  int videoSub, videoIndex, audioSub, audioIndex;
  int packetType;
  const char* firstPayload;
  int firstRate;
};

// The GStreamer row shows that an audio section is still found at index 1 when its codec, Opus,
// maps to sdpAudioNone. In the RFC row audio comes first, so video has index 1, and the payload
// name and rate of section 0 follow from static type 0 without an rtpmap. The camera has two audio
// sections and the first one, index 1, is reported.
const Expect kTable[] = {
  {"ffmpeg", kFfmpegH264Aac, 2, Corsa::sdpVideoH264, 0, Corsa::sdpAudioAac, 1, Corsa::sdpPacketRtp, "H264", 90000},
  {"gstreamer", kGstreamerStyle, 2, Corsa::sdpVideoH264, 0, Corsa::sdpAudioNone, 1, Corsa::sdpPacketRtp, "H264", 90000},
  {"rfc4566", kRfcExample, 2, Corsa::sdpVideoOther, 1, Corsa::sdpAudioG711U, 0, Corsa::sdpPacketRtp, "PCMU", 8000},
  {"camera", kCamera, 4, Corsa::sdpVideoH265, 0, Corsa::sdpAudioG711A, 1, Corsa::sdpPacketPrivate, "H265", 90000},
};

}  // namespace

TEST(SdpParser, ReadsRealDescriptions)
{
  for (const auto& e : kTable) {
    SCOPED_TRACE(e.name);
    CSdpParser p;
    ASSERT_EQ(p.attach(e.text), 0);
    EXPECT_EQ(p.getMediaTotal(), e.media);
    // The getters return the kind and write the section index through their argument; -2 is a
    // value no row expects, so an index left unset would fail.
    int vi = -2, ai = -2;
    EXPECT_EQ(p.getVideoSubType(vi), e.videoSub);
    EXPECT_EQ(vi, e.videoIndex);
    EXPECT_EQ(p.getAudioSubType(ai), e.audioSub);
    EXPECT_EQ(ai, e.audioIndex);
    char name[8];
    EXPECT_EQ(p.getPacketType(name), e.packetType);
    EXPECT_EQ(p.getPayloadName(0), e.firstPayload);
    EXPECT_EQ(p.getSampleRate(0), e.firstRate);
    // What we write reads back the same.
    CSdpParser again;
    // The comparison is between two written forms, not with the source text: the ffmpeg sample
    // ends its lines in LF alone, while the editing test below shows that getStream writes CR LF.
    // Writing, parsing and writing again must change nothing.
    ASSERT_EQ(again.attach(p.getStream().c_str()), 0);
    EXPECT_EQ(again.getStream(), p.getStream());
  }
}

TEST(SdpParser, MediaDetailsOfCameraDescription)
{
  CSdpParser p;
  ASSERT_EQ(p.attach(kCamera), 0);
  EXPECT_EQ(p.getMediaTypeByIndex(0), Corsa::sdpMediaVideo);
  EXPECT_EQ(p.getMediaTypeByIndex(3), Corsa::sdpMediaApplication);
  // An index past the last section yields the unknown kind instead of failing.
  EXPECT_EQ(p.getMediaTypeByIndex(9), Corsa::sdpMediaUnknown);
  EXPECT_EQ(p.getMediaURLByIndex(1), "trackID=1");
  EXPECT_EQ(CSdpParser::getTrackIdByURL("rtsp://cam/live/trackID=5"), 5);
  EXPECT_EQ(CSdpParser::getTrackIdByURL("rtsp://cam/live"), -1);
  // Section 2 carries its own a=sendonly. Section 1 has no direction and neither has the session,
  // so the SDP default of sendrecv applies.
  EXPECT_EQ(p.getSendRecvAttr(2), Corsa::sdpSendOnly);
  EXPECT_EQ(p.getSendRecvAttr(1), Corsa::sdpSendRecv);
  EXPECT_DOUBLE_EQ(p.getfps(96), 25.0);
  EXPECT_EQ(p.getRtpPayloadType(), 1);
  char name[8];
  p.getPacketType(name);
  EXPECT_STREQ(name, "OX");
  EXPECT_EQ(p.getSessionAttribute("range"), "npt=now-");
  EXPECT_EQ(p.getRangeText(), "npt=now-");
  char mikey[1024];
  ASSERT_GT(p.getMikeyMessage(mikey, sizeof mikey), 0);
  // The scheme word "mikey" in front of the data is stripped, and the base64 text is returned as
  // it stands, not decoded.
  EXPECT_STREQ(mikey, "AQAFgM0XiAwBAAAAAAAAAA==");
  EXPECT_EQ(p.getMikeyMessage(mikey, 4), -1);  // no room: refused, not cut
  std::vector<Corsa::sdp_conn> conns;
  // The return value is the number of connections found. The "/16" after the multicast address is
  // split off as the TTL and does not stay in the address text.
  ASSERT_EQ(p.getConnListOfMediaByIndex(0, conns), 1);
  EXPECT_STREQ(conns[0].address, "239.1.2.3");
  EXPECT_EQ(conns[0].ttl, 16);
  // The c= line of this description stands inside the video section, so the session has none; the
  // result is 0 rather than an error.
  EXPECT_EQ(p.getConnectionOfSession(conns), 0);
  // A source filter lists the destination first and the source after it; the last address, the
  // camera's own, is the unicast one.
  EXPECT_EQ(p.getSourceFilterUnicastAddr(0), "192.168.1.64");
  EXPECT_EQ(p.getMediaPortByIndex(1), 40002);
  EXPECT_EQ(p.getMediaProtocol(1), "RTP/AVP");
  EXPECT_EQ(p.getPayloadName(2), "PCMU");  // static payload type without rtpmap
  // "PCMA/8000" names no channel count, which stands for one channel.
  EXPECT_EQ(p.getAudioChannelTotal(1), 1);
}

TEST(SdpParser, ConnectionFormsOfRfcExample)
{
  CSdpParser p;
  ASSERT_EQ(p.attach(kRfcExample), 0);
  std::vector<Corsa::sdp_conn> conns;
  ASSERT_EQ(p.getConnectionOfSession(conns), 1);
  EXPECT_STREQ(conns[0].nettype, "IN");
  EXPECT_STREQ(conns[0].addrtype, "IP4");
  EXPECT_STREQ(conns[0].address, "224.2.17.12");
  EXPECT_EQ(conns[0].ttl, 127);
  EXPECT_EQ(conns[0].count, 1);
  EXPECT_EQ(p.getSendRecvAttr(0), Corsa::sdpRecvOnly);  // session-level direction
  EXPECT_EQ(p.getOrigin().user, "jdoe");
  EXPECT_EQ(p.getName(), "SDP Seminar");
  // Lines come back in the order RFC 4566 gives.
  std::string s = p.getStream();
  // getStream places lines by their type, which the positions of a few of them in the text are
  // enough to show.
  EXPECT_LT(s.find("i=A Seminar"), s.find("u=http"));
  EXPECT_LT(s.find("c=IN IP4 224.2.17.12/127"), s.find("t=2873397496"));
  EXPECT_LT(s.find("t=2873397496"), s.find("a=recvonly"));
}

TEST(SdpParser, EditingBuildsExpectedText)
{
  CSdpParser p;
  // Starts an empty description. The v= and t= lines of the expected text come from the parser
  // itself, as no call below adds them.
  p.reset();
  ASSERT_EQ(p.addName("Lumatik"), 0);
  ASSERT_EQ(p.addAttributeToSession("control", "*"), 0);
  ASSERT_EQ(p.addAttributeToSession("range", "npt=now-"), 0);
  ASSERT_EQ(p.addAttributeToSession("range", "npt=0-10.000000"), 0);  // replaces
  // The return value is the index of the new section. The last argument becomes its
  // a=control:trackID line, so it may differ from the index: the third section has index 2 but
  // track 5.
  ASSERT_EQ(p.addMedia(Corsa::sdpMediaVideo, 0, 0, "RTP/AVP", "96", 0), 0);
  ASSERT_EQ(p.addMedia(Corsa::sdpMediaAudio, 0, 0, "RTP/AVP", "8", 1), 1);
  ASSERT_EQ(p.addMedia(Corsa::sdpMediaAudio, 0, 0, "RTP/AVP", "0", 5), 2);
  EXPECT_EQ(p.addAttributeToMedia(0, "rtpmap", "96 H264/90000"), 0);
  EXPECT_EQ(p.addAttributeToMediaEx(1, "rtpmap", "8 PCMA/8000", false), 0);
  // With false as the last argument an attribute of the same name is kept, so both rtpmap lines
  // appear in the output; the plain call for "range" above replaced the old value instead.
  EXPECT_EQ(p.addAttributeToMediaEx(1, "rtpmap", "9 G722/8000", false), 0);
  // ("recvonly", null) then ("sendonly", "") leaves only "sendonly".
  EXPECT_EQ(p.addAttributeToMedia(2, "recvonly", ""), 0);
  EXPECT_EQ(p.addAttributeToMedia(2, "recvonly", nullptr), 0);
  EXPECT_EQ(p.addAttributeToMedia(2, "sendonly", ""), 0);
  EXPECT_EQ(p.setMediaPort(1, 6000), 0);
  EXPECT_EQ(p.setMediaProtocol(1, "RTP/SAVP"), 0);
  EXPECT_EQ(p.addConnectionToMedia(0, "239.0.0.1", 16, 1, nullptr, 0), 0);
  EXPECT_EQ(p.setOrigin("-", "42", "1", "IN", "IP4", "10.0.0.1"), 0);
  // Values that would break a line are refused.
  EXPECT_EQ(p.addAttributeToSession("x", "a\r\nm=video 1 RTP/AVP 1"), -1);
  // 70000 does not fit a 16-bit port.
  EXPECT_EQ(p.addMedia(Corsa::sdpMediaVideo, 70000, 0, "RTP/AVP", "96", 0), -1);
  // Just three sections exist, so index 7 is refused.
  EXPECT_EQ(p.addAttributeToMedia(7, "x", "y"), -1);

  // Comparing the whole text also proves that the refused calls above left nothing behind. It
  // shows that the order of calls does not decide the order of lines: o= was set last yet stands
  // second, and c= follows its m= line although the attributes were added earlier. A TTL of 16
  // with a count of 1 is written as "/16", without the count.
  EXPECT_EQ(p.getStream(),
            "v=0\r\n"
            "o=- 42 1 IN IP4 10.0.0.1\r\n"
            "s=Lumatik\r\n"
            "t=0 0\r\n"
            "a=control:*\r\n"
            "a=range:npt=0-10.000000\r\n"
            "m=video 0 RTP/AVP 96\r\n"
            "c=IN IP4 239.0.0.1/16\r\n"
            "a=control:trackID=0\r\n"
            "a=rtpmap:96 H264/90000\r\n"
            "m=audio 6000 RTP/SAVP 8\r\n"
            "a=control:trackID=1\r\n"
            "a=rtpmap:8 PCMA/8000\r\n"
            "a=rtpmap:9 G722/8000\r\n"
            "m=audio 0 RTP/AVP 0\r\n"
            "a=control:trackID=5\r\n"
            "a=sendonly\r\n");
  EXPECT_EQ(p.deleteMedia(1), 0);
  EXPECT_EQ(p.getMediaTotal(), 2);
  EXPECT_EQ(p.getMediaURLByIndex(1), "trackID=5");  // later indexes shift down
  // After the deletion the valid indexes are 0 and 1, so 2 is now past the end.
  EXPECT_EQ(p.deleteMedia(2), -1);
}

TEST(SdpParser, RejectsBadInputCleanly)
{
  // Every line here is well formed, so the length of the fmtp line is what gets the text refused.
  std::string longLine = "v=0\r\ns=x\r\na=fmtp:96 " + std::string(100 * 1024, 'A') + "\r\n";
  // One byte over the limit, the smallest size that must be refused.
  std::string huge(CSdpParser::maxTextSize + 1, 'a');
  // Port 99999 is above 65535, and the short m-line lacks its protocol and format. Both texts open
  // with a valid version line, so the refusal comes from the m= line.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
    {"empty", ""},
    {"no version", "s=x\r\nm=video 0 RTP/AVP 96\r\n"},
    {"not sdp", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"},
    {"100 kB line", longLine},
    {"too large", huge},
    {"bad port", "v=0\r\nm=video 99999 RTP/AVP 96\r\n"},
    {"short m-line", "v=0\r\nm=video 5000\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSdpParser p;
    EXPECT_EQ(p.attach(c.text.c_str(), static_cast<int>(c.text.size())), -1);
    // A refused text must leave no section behind, even where it holds an m= line, as in the "no
    // version" case.
    EXPECT_EQ(p.getMediaTotal(), 0);
  }
  CSdpParser p;
  EXPECT_EQ(p.attach(nullptr), -1);
  // A buffer that is not NUL-terminated is read only up to len.
  std::vector<char> exact(kRfcExample, kRfcExample + strlen(kRfcExample));
  EXPECT_EQ(p.attach(exact.data(), static_cast<int>(exact.size())), 0);
  EXPECT_EQ(p.getMediaTotal(), 2);
}

// The description ffmpeg itself writes for our test clips.
TEST(SdpParser, ReadsWhatFfmpegWrites)
{
  std::string clip = RtpTest::mediaPath("h264_aac.mp4");
  // mediaPath returns an empty string when its environment variable is unset, and fileExists
  // treats that as missing, so one test covers both situations.
  if (!RtpTest::haveProgram("ffmpeg") || !RtpTest::fileExists(clip)) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
  // The name holds the process id and a counter, so test processes running side by side do not
  // overwrite each other's description.
  std::string sdpFile = RtpTest::tempPath("ff.sdp");
  // Ports are never bound by ffmpeg's RTP muxer for sending to a
  // discard address, and nothing listens: the packets are dropped.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i " + clip +
                    " -t 0.1 -map 0:v -c copy -f rtp rtp://127.0.0.1:9 -map 0:a -c copy -f rtp rtp://127.0.0.1:9"
                    " -sdp_file " + sdpFile;
  std::string out;
  // run collects stderr as well, so a failure prints ffmpeg's own message.
  ASSERT_EQ(RtpTest::run(cmd, &out), 0) << out;
  std::string text = RtpTest::readFile(sdpFile);
  // Removed before parsing is checked, so a failed assertion below does not leave the file behind.
  unlink(sdpFile.c_str());
  CSdpParser p;
  ASSERT_EQ(p.attach(text.c_str()), 0) << text;
  int vi, ai;
  // These two calls fill vi and ai, which the checks below use as section indexes, so they have to
  // come first.
  EXPECT_EQ(p.getVideoSubType(vi), Corsa::sdpVideoH264);
  EXPECT_EQ(p.getAudioSubType(ai), Corsa::sdpAudioAac);
  EXPECT_EQ(p.getSampleRate(ai), 48000);
  EXPECT_EQ(p.getAudioChannelTotal(ai), 1);
  EXPECT_EQ(p.getFmtpParam(ai, "mode"), "AAC-hbr");
  EXPECT_FALSE(p.getFmtpParam(vi, "sprop-parameter-sets").empty());
}

TEST(SdpParser, RangeForms)
{
  // An end of -1 stands for an open range. Hours, minutes and seconds add up to seconds: 1:02:03.5
  // is 3600 + 120 + 3.5 = 3723.5. The start and end columns are compared for npt rows alone; the
  // zeros in the other rows are fillers.
  struct Row {
    const char* range;
    int result;
    uint32_t type;
    double start, end;
  } rows[] = {
    {"npt=now-", 0, Corsa::rangeNpt, 0, -1},
    {"npt=0-10.500000", 0, Corsa::rangeNpt, 0, 10.5},
    {"npt=1:02:03.5-", 0, Corsa::rangeNpt, 3723.5, -1},
    {"npt=abc-", -1, Corsa::rangeNone, 0, 0},
    {"smpte=10:07:00-10:07:33:05.01", -1, Corsa::rangeNone, 0, 0},
    {"clock=20231001T101010.25Z-20231001T111010Z", 0, Corsa::rangeClock, 0, 0},
    {"clock=2023-", -1, Corsa::rangeNone, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.range);
    std::string text = std::string("v=0\r\ns=x\r\nt=0 0\r\na=range:") + r.range + "\r\n";
    CSdpParser p;
    // attach accepts every row, even the malformed ranges: the value is judged when getRange is
    // called, not while the text is read.
    ASSERT_EQ(p.attach(text.c_str()), 0);
    Corsa::RangeInfo info;
    EXPECT_EQ(p.getRange(info), r.result);
    EXPECT_EQ(info.type, r.type);
    if (r.type == Corsa::rangeNpt) {
      EXPECT_DOUBLE_EQ(info.value.npt.start, r.start);
      EXPECT_DOUBLE_EQ(info.value.npt.end, r.end);
    }
    // The clock row is checked field by field here. Its fraction ".25" is a quarter of a second,
    // so 250 milliseconds and not 25.
    if (r.type == Corsa::rangeClock) {
      EXPECT_EQ(info.value.clock.start.year, 2023u);
      EXPECT_EQ(info.value.clock.start.millisecond, 250u);
      EXPECT_EQ(info.value.clock.end.hour, 11u);
    }
  }
  CSdpParser none;
  ASSERT_EQ(none.attach("v=0\r\ns=x\r\n"), 0);
  Corsa::RangeInfo info;
  // Without an a=range line there is nothing to report, which is an error result and not an open
  // range.
  EXPECT_EQ(none.getRange(info), -1);
}

TEST(SdpTextPool, EqualTextsShareOneCopyThatGoesWithItsLastHolder)
{
  const std::string a = "v=0\r\ns=pooled a\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n";
  const std::string b = "v=0\r\ns=pooled b\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n";
  auto first = Corsa::shareSdpText(a);
  // Passing a separate string object with the same content shows that sharing goes by text and not
  // by the address of the argument.
  auto again = Corsa::shareSdpText(std::string(a));
  auto other = Corsa::shareSdpText(b);
  ASSERT_TRUE(first && again && other);
  // Comparing the shared pointers compares addresses, so this asks for the very same copy; the
  // texts themselves are compared below.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  EXPECT_EQ(*first, a);
  EXPECT_EQ(*other, b);
  // The pool itself keeps nothing alive.
  std::weak_ptr<const std::string> gone = first;
  first.reset();
  again.reset();
  EXPECT_TRUE(gone.expired());
  // Asking again after the copy has gone must give a live text, not the expired entry.
  EXPECT_EQ(*Corsa::shareSdpText(a), a);
}
