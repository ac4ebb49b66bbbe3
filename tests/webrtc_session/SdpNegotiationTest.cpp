// The RTC session's answer to a browser's offer: m-line order and mids,
// the codec chosen per media, directions, the BUNDLE group, m-lines
// rejected or inactive, and the offers refused outright.
#include "WebRtc/Server/RtcSvrSession.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The source side's SDP as compose_local_sdp takes it: H264 under payload type 96, PCMA under 8.
// The answer carries the offer's numbers and not these, so the video is expected under 104. The
// pointer itself also serves as a label: the codec table below compares against it to tell PCMA
// from AAC.
const char* sourceSdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=Lumatik\r\nt=0 0\r\na=control:*\r\n"
                        "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n"
                        "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=rtpmap:8 PCMA/8000\r\na=recvonly\r\n";

// A SHA-256 fingerprint as browsers write it (32 pairs).
const std::string fingerprint256 = "A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90:"
                                   "01:12:23:34:45:56:67:78:89:9A:AB:BC:CD:DE:EF:F0";

// Builds a browser's offer with video first (mid 0) and audio last (mid 1). The direction given
// goes to the audio alone; the video stays recvonly. ICE credentials and the fingerprint stand in
// the video section only, so an offer that parses shows they need not be repeated under the audio.
std::string offer(const char* audioDirection, bool bundle = true, bool extraMedia = false)
{
    std::string s = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    if (bundle) s += extraMedia ? "a=group:BUNDLE 0 1 2\r\n" : "a=group:BUNDLE 0 1\r\n";
    // Payload types 102 and 104 are both H264 and differ only in packetization-mode, so a 104 in
    // the answer shows that the mode decided. VP8 comes first in the list to show that the
    // browser's first choice is not simply taken.
    s += "m=video 9 UDP/TLS/RTP/SAVPF 96 102 104\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
         "a=ice-pwd:0123456789012345678901\r\na=fingerprint:sha-256 " + fingerprint256 +
         "\r\na=setup:actpass\r\na=recvonly\r\n"
         "a=rtpmap:96 VP8/90000\r\n"
         "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
         "a=rtpmap:104 H264/90000\r\na=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n";
    // The text m-line goes between video and audio, so that skipping it is tested in the middle of
    // the order and not just at the end.
    if (extraMedia) s += "m=text 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:t\r\n";
    s += "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n";
    s += std::string("a=") + audioDirection + "\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:8 PCMA/8000\r\na=ssrc:4242 cname:x\r\n";
    return s;
}

// Owns one session for the length of a test and ends it through destroy(), also when an ASSERT
// returns early. Keep it uncopied: two holders of the same pointer would both destroy it.
struct Session {
    CRtcSvrSession* s = CRtcSvrSession::create("live/ch1_0", RtcSessionMode::answer);
    ~Session()
    {
        if (s) s->destroy();
    }
};

// The section of the answer for one mid.
std::string section(const std::string& sdp, const std::string& kind)
{
    // Takes the first m-line of that media kind, so with two videos it returns the first. The cut
    // falls before the line end that leads to the next m-line: the last attribute of a middle
    // section comes without its "\r\n", and a search for it must leave that out.
    size_t at = sdp.find("m=" + kind);
    if (at == std::string::npos) return {};
    size_t end = sdp.find("\r\nm=", at);
    return sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(RtcSdpNegotiation, AnswerKeepsTheOfferOrderAndPicksPacketizationModeOne)
{
    Session session;
    ASSERT_NE(session.s, nullptr);
    // The parse has to fill the session's own info, because compose_local_sdp is given the source
    // SDP alone and finds the offer there. A separate RtcSdpInfo would do for a test that checks
    // just the parse.
    RtcSdpInfo& info = const_cast<RtcSdpInfo&>(session.s->sdpInfo());
    ASSERT_EQ(session.s->parser_remote_sdp(offer("recvonly"), info), 0);
    ASSERT_EQ(info.mlineOrder.size(), 2u);
    EXPECT_EQ(info.mlineOrder[0], RtcMediaType::video);
    EXPECT_EQ(info.remoteUfrag, "abcd");
    EXPECT_EQ(info.fingerprintHash, "sha-256");
    EXPECT_EQ(info.audio.remoteSsrc, 4242u);
    std::string answer;
    ASSERT_EQ(session.s->compose_local_sdp(sourceSdp, answer), 0);
    EXPECT_NE(answer.find("a=group:BUNDLE 0 1\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=ice-lite"), std::string::npos);
    EXPECT_LT(answer.find("m=video"), answer.find("m=audio"));
    std::string video = section(answer, "video");
    // The line end right after 104 is part of the check: the answer names the one chosen payload
    // type and drops 96 and 102.
    EXPECT_NE(video.find("m=video 9 UDP/TLS/RTP/SAVPF 104\r\n"), std::string::npos) << video;
    EXPECT_NE(video.find("packetization-mode=1"), std::string::npos);
    EXPECT_NE(video.find("a=sendonly"), std::string::npos);
    // The offer says actpass and leaves the choice to the answer; passive makes the browser the
    // side that starts the DTLS handshake.
    EXPECT_NE(video.find("a=setup:passive"), std::string::npos);
    std::string audio = section(answer, "audio");
    // The offer's rtpmap has no channel count; the answer writes it out as "/1".
    EXPECT_NE(audio.find("a=rtpmap:8 PCMA/8000/1"), std::string::npos) << audio;
    EXPECT_NE(audio.find("a=mid:1"), std::string::npos);
    EXPECT_TRUE(session.s->audioAsRtp());
    EXPECT_TRUE(session.s->videoAsRtp());
    EXPECT_FALSE(session.s->talk());
}

TEST(RtcSdpNegotiation, TalkReceivesOnlyWhereTheOfferSends)
{
    Session session;
    RtcSdpInfo& info = const_cast<RtcSdpInfo&>(session.s->sdpInfo());
    // This parse proves that the offer itself is good, since the result of setRemoteSdp below is
    // ignored.
    ASSERT_EQ(session.s->parser_remote_sdp(offer("sendrecv"), info), 0);
    // setRemoteSdp decides the talk flag from the directions; without a host
    // stream in this process its media then fail, which does not matter here.
    (void)session.s->setRemoteSdp(offer("sendrecv"));
    std::string answer;
    ASSERT_EQ(session.s->compose_local_sdp(sourceSdp, answer), 0);
    EXPECT_TRUE(session.s->talk());
    // The video was offered recvonly, so it stays one-way even in a talk.
    EXPECT_NE(section(answer, "video").find("a=sendonly"), std::string::npos) << answer;
    EXPECT_NE(section(answer, "audio").find("a=sendrecv"), std::string::npos) << answer;
}

TEST(RtcSdpNegotiation, RefusesOffersWithoutBundleAndSkipsOtherMedia)
{
    Session session;
    RtcSdpInfo info;
    EXPECT_LT(session.s->parser_remote_sdp(offer("recvonly", false), info), 0);
    RtcSdpInfo other;
    ASSERT_EQ(session.s->parser_remote_sdp(offer("recvonly", true, true), other), 0);
    // mlineOrder counts just the video and audio served, so three offered m-lines give two here.
    // The text m-line still gets its place in a composed answer, as a later test checks.
    EXPECT_EQ(other.mlineOrder.size(), 2u);
    // Escaped line ends read like real ones.
    std::string escaped = offer("recvonly");
    // Each pass turns one real line end into the four characters \r\n, which hold no real one, so
    // the loop ends.
    for (size_t at; (at = escaped.find("\r\n")) != std::string::npos;) escaped.replace(at, 2, "\\r\\n");
    RtcSdpInfo third;
    ASSERT_EQ(session.s->parser_remote_sdp(escaped, third), 0);
    EXPECT_EQ(third.mlineOrder.size(), 2u);
}

// The m= lines of an SDP, port included ("video 9").
std::vector<std::string> mlines(const std::string& sdp)
{
    std::vector<std::string> out;
    // The first hit lands on the "m" and the later ones on the "\r\n" before it, hence the skip of
    // 2 or 4 characters. For "m=video 9 UDP/TLS..." the text from there to the second space gives
    // "video 9". Searching on from at + 1 keeps the same line from being found again.
    for (size_t at = sdp.find("m="); at != std::string::npos; at = sdp.find("\r\nm=", at + 1)) {
        size_t from = sdp[at] == 'm' ? at + 2 : at + 4;
        size_t port = sdp.find(' ', from);
        out.push_back(sdp.substr(from, sdp.find(' ', port + 1) - from));
    }
    return out;
}

TEST(RtcSdpNegotiation, AnswersEveryOfferedMlineInItsPlace)
{
    Session session;
    RtcSdpInfo& info = const_cast<RtcSdpInfo&>(session.s->sdpInfo());
    // A data channel, a media of another kind and a second video beside the two served.
    std::string o = offer("recvonly", true, true);
    // The 20 characters replaced are the whole "a=group:BUNDLE 0 1 2". The new group names all
    // five mids in m-line order, so the answer's shorter group can come only from the rejections.
    o.replace(o.find("a=group:BUNDLE 0 1 2"), 20, "a=group:BUNDLE 0 t 1 2 3");
    o += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n"
         "a=sctp-port:5000\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 104\r\na=mid:3\r\na=recvonly\r\na=rtpmap:104 H264/90000\r\n"
         "a=fmtp:104 packetization-mode=1\r\n";
    ASSERT_EQ(session.s->parser_remote_sdp(o, info), 0);
    std::string answer;
    ASSERT_EQ(session.s->compose_local_sdp(sourceSdp, answer), 0);
    // Port 0 rejects an m-line, but it must keep its place, since offer and answer are matched by
    // position. The second video is turned down although its codec would suit: one video is
    // served.
    EXPECT_EQ(mlines(answer), (std::vector<std::string>{"video 9", "text 0", "audio 9", "application 0", "video 0"}))
        << answer;
    EXPECT_NE(answer.find("m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos) << answer;
    for (const char* mid : {"a=mid:t\r\n", "a=mid:2\r\n", "a=mid:3\r\n"})
        EXPECT_NE(answer.find(mid), std::string::npos) << mid;
    // Rejected m-lines leave the BUNDLE group; the served ones play.
    EXPECT_NE(answer.find("a=group:BUNDLE 0 1\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(session.s->videoAsRtp());
    EXPECT_TRUE(session.s->audioAsRtp());
}

// A channel whose audio no offered codec carries: its audio m-line is
// answered inactive, without an SSRC, on play and on talk alike.
TEST(RtcSdpNegotiation, AudioNoOfferedCodecCarriesIsInactive)
{
    const std::string aacSource =
        "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=Lumatik\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n"
        "m=audio 0 RTP/AVP 97\r\na=control:trackID=1\r\na=rtpmap:97 MPEG4-GENERIC/44100\r\na=recvonly\r\n";
    const struct {
        const char* direction;
        const char* source;
        // One flag drives three checks: the RTP flag, a=inactive and a=ssrc must agree, in both
        // directions.
        bool audioFlows;
    } cases[] = {
        {"recvonly", aacSource.c_str(), false},
        {"sendrecv", aacSource.c_str(), false},
        {"sendonly", sourceSdp, false}, // the browser would not take what we send
        {"inactive", sourceSdp, false},
        {"recvonly", sourceSdp, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + (c.source == sourceSdp ? " PCMA" : " AAC"));
        // A fresh session for each case, because a session holds on to its first remote SDP and
        // would refuse the next.
        Session session;
        ASSERT_TRUE(session.s);
        (void)session.s->setRemoteSdp(offer(c.direction));
        std::string answer;
        ASSERT_EQ(session.s->compose_local_sdp(c.source, answer), 0);
        std::string audio = section(answer, "audio");
        EXPECT_EQ(session.s->audioAsRtp(), c.audioFlows);
        EXPECT_EQ(audio.find("a=inactive") != std::string::npos, !c.audioFlows) << audio;
        EXPECT_EQ(audio.find("a=ssrc:") != std::string::npos, c.audioFlows) << audio;
        EXPECT_NE(section(answer, "video").find("a=sendonly"), std::string::npos) << answer;
        EXPECT_TRUE(session.s->videoAsRtp());
        // No talk where the browser's audio is not taken.
        EXPECT_FALSE(session.s->talk());
    }
}

TEST(RtcSdpNegotiation, OffersThatCannotWorkAreRefusedWithTheirReason)
{
    // Removes every line that starts with the given text, up to and including its "\r\n". The line
    // must end in one, as those of offer() do.
    auto without = [](std::string s, const std::string& line) {
        for (size_t at; (at = s.find(line)) != std::string::npos;) s.erase(at, s.find("\r\n", at) + 2 - at);
        return s;
    };
    // The 14 is the length of "a=fingerprint:"; hash name and digest are replaced together, up to
    // the line end.
    auto withFingerprint = [](const std::string& value) {
        std::string s = offer("recvonly");
        const size_t at = s.find("a=fingerprint:") + 14;
        return s.replace(at, s.find("\r\n", at) - at, value);
    };
    std::string highPt = offer("recvonly");
    // Both texts are 16 characters long. 200 does not fit the 7-bit payload type of RTP, while its
    // neighbours 96 and 104 stay valid.
    highPt.replace(highPt.find("SAVPF 96 102 104"), 16, "SAVPF 96 200 104");
    // A digest of n pairs is 3n - 1 characters: the full SHA-256 has 95, so 92 leaves 31 pairs, 93
    // plus "G0" has the right length but a pair that is not hex, and ":00" makes 33. 59 characters
    // are the 20 pairs of SHA-1, taken with its name in capitals. "sha-2566" shows that the whole
    // hash name is compared, not its start.
    const struct {
        std::string sdp;
        const char* reason; // empty: the offer is taken
    } cases[] = {
        {offer("recvonly"), ""},
        {highPt, "payload type outside 0-127"},
        {without(offer("recvonly"), "a=ice-ufrag:"), "no ice-ufrag or ice-pwd"},
        {without(offer("recvonly"), "a=ice-pwd:"), "no ice-ufrag or ice-pwd"},
        {without(offer("recvonly"), "a=fingerprint:"), "no fingerprint"},
        {withFingerprint("md5 " + fingerprint256.substr(0, 47)), "fingerprint hash not supported"},
        {withFingerprint("sha-2566 " + fingerprint256), "fingerprint hash not supported"},
        {withFingerprint("sha-256"), "no fingerprint"},
        {withFingerprint("sha-256 " + fingerprint256.substr(0, 92)), "fingerprint not a digest of its hash"},
        {withFingerprint("sha-256 " + fingerprint256.substr(0, 93) + "G0"), "fingerprint not a digest of its hash"},
        {withFingerprint("sha-256 " + fingerprint256 + ":00"), "fingerprint not a digest of its hash"},
        {withFingerprint("SHA-1 " + fingerprint256.substr(0, 59)), ""},
        {offer("recvonly", false), "no BUNDLE group"},
        {"v=0", "no BUNDLE group"},
        {"not an sdp at all", "not an SDP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdp);
        const std::string fault = CRtcSvrSession::offerFault(c.sdp);
        EXPECT_NE(fault.find(c.reason), std::string::npos) << fault;
        // Needed beside the search above: an empty reason is found in any text, so this line alone
        // catches a fault reported for an offer that should be taken.
        EXPECT_EQ(fault.empty(), std::string(c.reason).empty()) << fault;
        Session session;
        RtcSdpInfo info;
        // The static check and the parser must agree: an offer is parsed exactly when offerFault
        // has nothing to say.
        EXPECT_EQ(session.s->parser_remote_sdp(c.sdp, info) == 0, fault.empty());
    }
}

} // namespace

namespace {

// Our own offer of a video talk, the browser's answer with the audio as
// given: a talk stands only when the browser sends the audio it answered.
TEST(RtcSdpNegotiation, ATalkAnsweredWithoutTheBrowsersAudioOpensNoTalk)
{
    const struct {
        const char* audioLine;
        const char* direction;
        bool talk;
    } cases[] = {
        {"m=audio 9", "sendrecv", true},
        {"m=audio 9", "sendonly", true},
        {"m=audio 9", "inactive", false},
        {"m=audio 9", "recvonly", false},
        {"m=audio 0", "sendrecv", false}, // rejected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.audioLine) + " " + c.direction);
        CRtcSvrSession* s = CRtcSvrSession::create("live/ch1_0", RtcSessionMode::offer);
        ASSERT_NE(s, nullptr);
        // The directions are set before init_local_offer, and the offer is composed after it;
        // sendrecv audio is what makes this session a talk.
        Json::Value directions(Json::objectValue);
        directions["audio"] = "sendrecv";
        directions["video"] = "sendrecv";
        ASSERT_EQ(s->setParam(directions), 0);
        s->init_local_offer();
        std::string local;
        ASSERT_EQ(s->compose_local_sdp(sourceSdp, local), 0);
        // The talk is on before the answer comes, so a false afterwards is the answer's doing.
        ASSERT_TRUE(s->talk());
        // The answer must name the mids of our own offer, so they are read from the session and
        // not assumed.
        const std::string audioMid = s->sdpInfo().audio.mid, videoMid = s->sdpInfo().video.mid;
        std::string answer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + audioMid + " " +
                             videoMid + "\r\n";
        // Credentials and fingerprint stand in the audio section alone, even in the case where its
        // port is 0. That answer is still expected to be taken, so they count from a rejected
        // m-line too.
        answer += std::string(c.audioLine) + " UDP/TLS/RTP/SAVPF 8\r\nc=IN IP4 0.0.0.0\r\na=mid:" + audioMid +
                  "\r\na=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\na=fingerprint:sha-256 " +
                  fingerprint256 + "\r\na=setup:active\r\na=" + c.direction +
                  "\r\na=rtpmap:8 PCMA/8000\r\na=ssrc:4242 cname:x\r\n";
        answer += "m=video 9 UDP/TLS/RTP/SAVPF 126\r\nc=IN IP4 0.0.0.0\r\na=mid:" + videoMid +
                  "\r\na=setup:active\r\na=recvonly\r\na=rtpmap:126 H264/90000\r\n";
        // Losing the talk is no failure: the answer is accepted in all five cases.
        EXPECT_TRUE(s->setRemoteSdp(answer));
        EXPECT_EQ(s->talk(), c.talk);
        // The rest of the session is as the offer made it.
        EXPECT_TRUE(s->videoAsRtp());
        EXPECT_TRUE(s->audioAsRtp());
        s->destroy();
    }
}

} // namespace

namespace {

// The first remote SDP holds: a second one (another peer's fingerprint and
// credentials) is refused and changes none of what the peer's STUN and DTLS
// are held to, an offer's or our own offer's answer alike.
TEST(RtcSdpNegotiation, ASecondRemoteSdpIsRefusedAndChangesNothing)
{
    std::string other = offer("recvonly");
    const size_t at = other.find(fingerprint256);
    ASSERT_NE(at, std::string::npos);
    // "0F" replaces the first pair, so the digest stays well formed; the SDP is refused for coming
    // second, not for its content.
    other.replace(at, 2, "0F");
    other.replace(other.find("a=ice-ufrag:abcd"), 16, "a=ice-ufrag:wxyz");
    Session session;
    ASSERT_TRUE(session.s);
    // Without a host stream in this process the offer's media fail, which
    // does not matter here: what it set stays.
    (void)session.s->setRemoteSdp(offer("recvonly"));
    // A copy, not a reference: a reference would follow any change and compare the session with
    // itself.
    const RtcSdpInfo before = session.s->sdpInfo();
    // Makes sure that the first SDP was stored although its result was ignored; without that the
    // checks below would prove nothing.
    ASSERT_EQ(before.fingerprint, fingerprint256);
    EXPECT_FALSE(session.s->setRemoteSdp(other));
    // Even the very SDP already held is refused when it comes again.
    EXPECT_FALSE(session.s->setRemoteSdp(offer("recvonly")));
    const RtcSdpInfo& after = session.s->sdpInfo();
    EXPECT_EQ(after.fingerprint, fingerprint256);
    EXPECT_EQ(after.remoteUfrag, "abcd");
    EXPECT_EQ(after.localUfrag, before.localUfrag);
    EXPECT_EQ(after.localPwd, before.localPwd);
    // The STUN user name joins the local ufrag and the peer's, ours first, so a change to either
    // would show here.
    EXPECT_EQ(session.s->getUserName(), before.localUfrag + ":abcd");
}

} // namespace
