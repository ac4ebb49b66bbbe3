#include "FrameBuilder.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ostrel::Flumen;
using StreamSourceTest::makeFrameBytes;
using StreamSourceTest::toMediaFrame;

namespace {

const std::vector<uint8_t> h264KeyPayload = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E, 0xDA, 0x02, 0x80, 0, 0, 0, 1,
                                             0x68, 0xEF, 0x0F, 0xC8, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};

std::vector<uint8_t> videoExt(int encodeType, int w8, int h8)
{
    return {0x80, 0, static_cast<uint8_t>(w8), static_cast<uint8_t>(h8), 0x81, 50, static_cast<uint8_t>(encodeType), 25};
}

std::vector<uint8_t> audioExt(int encodeType, int rate, int channels, int track = -1, int tracks = 1)
{
    std::vector<uint8_t> ext;
    ext.reserve(8);
    ext.push_back(0x83);
    ext.push_back(static_cast<uint8_t>(channels));
    ext.push_back(static_cast<uint8_t>(encodeType));
    ext.push_back(static_cast<uint8_t>(Corsa::freq2freqcode(rate)));
    if (track >= 0) {
        ext.push_back(0x96);
        ext.push_back(static_cast<uint8_t>(tracks));
        ext.push_back(static_cast<uint8_t>(track));
        ext.push_back(0);
    }
    return ext;
}

std::string sdpText(CSdpMaker& maker) { return maker.getSdpParser()->getStream(); }

bool hasLine(const std::string& sdp, const std::string& line)
{
    return sdp.find(line + "\r\n") != std::string::npos || sdp.find(line + "\n") != std::string::npos;
}

// Resets the process-wide options a test changed.
struct OptionReset {
    ~OptionReset()
    {
        SdpBackChannelAudio none;
        CSdpMaker::setSdpOption(SdpOptionBackChannelAudio, &none);
        SdpPayloadNames names = {{"96", "98"}};
        CSdpMaker::setSdpOption(SdpOptionPayloadNames, &names);
        uint8_t off = 0;
        CSdpMaker::setSdpOption(SdpOptionDewarp, &off);
        SdpSessionInfo empty;
        CSdpMaker::setSdpOption(SdpOptionCustomEncrypt, &empty);
    }
};

AudioEncodeInfo oneTrack(uint32_t type, uint32_t rate, uint32_t channels)
{
    AudioEncodeInfo info;
    info.tracks[0].configured = 1;
    info.tracks[0].initialised = 1;
    info.tracks[0].channelNo = 0;
    info.tracks[0].encodeType = type;
    info.tracks[0].sampleRate = rate;
    info.tracks[0].audioChannels = channels;
    return info;
}

} // namespace

TEST(SdpMaker, SessionPartAndRanges)
{
    CSdpMaker maker;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_vod_range(3600), 0);
    const std::string sdp = sdpText(maker);
    EXPECT_TRUE(hasLine(sdp, "s=Lumatik")) << sdp;
    EXPECT_TRUE(hasLine(sdp, "a=control:*"));
    EXPECT_TRUE(hasLine(sdp, "a=packetization-supported:OX"));
    EXPECT_TRUE(hasLine(sdp, "a=rtppayload-supported:OX"));
    EXPECT_TRUE(hasLine(sdp, "a=range:npt=0-3600.000000"));
    ASSERT_EQ(maker.init(), 0); // starts over
    ASSERT_EQ(maker.init_live_range(), 0);
    EXPECT_TRUE(hasLine(sdpText(maker), "a=range:npt=now-"));
    EXPECT_EQ(sdpText(maker).find("npt=0-"), std::string::npos);
}

TEST(SdpMaker, H264SectionFromKeyFrame)
{
    CSdpMaker maker;
    VideoEncodeInfo info;
    auto frame = toMediaFrame(makeFrameBytes(0xFD, 0, videoExt(2, 160, 90), h264KeyPayload), 'I');
    ASSERT_EQ(maker.init_video_encode_info(frame, info), 0);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.keyInfo, std::string("\0\0\0\1\x67\x4D\x40\x1E\xDA\x02\x80\0\0\0\1\x68\xEF\x0F\xC8", 19));

    struct Case {
        int payloadType;
        const char* payload;
    } cases[] = {{-1, "96"}, {0, "96"}, {101, "101"}, {256, "96"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloadType);
        ASSERT_EQ(maker.init(), 0);
        SdpParam param;
        param.payloadType = c.payloadType;
        ASSERT_EQ(maker.init_video_sdp_ext(info, param), 0);
        const std::string sdp = sdpText(maker);
        const std::string pt = c.payload;
        EXPECT_TRUE(hasLine(sdp, "m=video 0 RTP/AVP " + pt)) << sdp;
        EXPECT_TRUE(hasLine(sdp, "a=framerate:25.000000"));
        EXPECT_TRUE(hasLine(sdp, "a=rtpmap:" + pt + " H264/90000"));
        EXPECT_TRUE(hasLine(sdp, "a=fmtp:" + pt + " packetization-mode=1;profile-level-id=4D401E;"
                                              "sprop-parameter-sets=Z01AHtoCgA==,aO8PyA=="));
        EXPECT_TRUE(hasLine(sdp, "a=recvonly"));
    }
}

TEST(SdpMaker, WritesTheSameDescriptionAgainAfterLettingItGo)
{
    CSdpMaker maker;
    VideoEncodeInfo info;
    auto frame = toMediaFrame(makeFrameBytes(0xFD, 0, videoExt(2, 160, 90), h264KeyPayload), 'I');
    ASSERT_EQ(maker.init_video_encode_info(frame, info), 0);
    const auto write = [&] {
        EXPECT_EQ(maker.init(), 0);
        EXPECT_EQ(maker.init_live_range(), 0);
        EXPECT_EQ(maker.init_video_sdp(info), 0);
        return sdpText(maker);
    };
    const std::string first = write();
    ASSERT_TRUE(hasLine(first, "a=rtpmap:96 H264/90000")) << first;
    maker.release_sdp();
    ASSERT_NE(maker.getSdpParser(), nullptr);
    EXPECT_EQ(maker.getSdpParser()->getMediaTotal(), 0); // an empty one, not the old text
    maker.release_sdp();
    maker.release_sdp(); // twice is harmless
    EXPECT_EQ(write(), first);
}

TEST(SdpMaker, PayloadNamesOptionAndSvc)
{
    OptionReset reset;
    SdpPayloadNames names = {{"110", "111"}};
    ASSERT_EQ(CSdpMaker::setSdpOption(SdpOptionPayloadNames, &names), 0);
    CSdpMaker maker;
    VideoEncodeInfo info;
    info.encodeType = 2;
    info.svcFlag = 1;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_video_sdp(info), 0);
    EXPECT_TRUE(hasLine(sdpText(maker), "a=rtpmap:110 H264-SVC/90000")) << sdpText(maker);
    info.encodeType = 12;
    info.svcFlag = 0;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_video_sdp(info), 0);
    EXPECT_TRUE(hasLine(sdpText(maker), "a=rtpmap:111 H265/90000"));
    info.encodeType = 11;
    info.svcFlag = 1;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_video_sdp(info), 0);
    EXPECT_TRUE(hasLine(sdpText(maker), "a=rtpmap:96 H264-SVC/90000"));
    EXPECT_EQ(CSdpMaker::setSdpOption(SdpOptionPayloadNames, nullptr), -1);
    EXPECT_EQ(CSdpMaker::setSdpOption(static_cast<sdp_option>(7), &names), -1);
}

TEST(SdpMaker, JpegAndUnsupportedVideo)
{
    CSdpMaker maker;
    VideoEncodeInfo info;
    info.encodeType = 5;
    info.width = 1280;
    info.height = 720;
    SdpParam param;
    param.payloadType = 99;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_video_sdp_ext(info, param), 0);
    const std::string sdp = sdpText(maker);
    EXPECT_TRUE(hasLine(sdp, "m=video 0 RTP/AVP 26")) << sdp;
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:26 JPEG/90000"));
    EXPECT_TRUE(hasLine(sdp, "a=x-dimensions:1280,720"));
    EXPECT_EQ(sdp.find("fmtp"), std::string::npos);
    info.encodeType = 17;
    EXPECT_EQ(maker.init_video_sdp(info), -1);
}

TEST(SdpMaker, EncryptedKeyFrameHasNoParameterSets)
{
    OptionReset reset;
    SdpSessionInfo custom;
    custom.attrName = "x-key-id";
    custom.attrValue.assign(1, '7');
    ASSERT_EQ(CSdpMaker::setSdpOption(SdpOptionCustomEncrypt, &custom), 0);
    CSdpMaker maker;
    VideoEncodeInfo info;
    auto ext = videoExt(2, 160, 90);
    ext.insert(ext.end(), {0x95, 9, 0, 0, 0, 0, 0, 0});
    auto frame = toMediaFrame(makeFrameBytes(0xFD, 0, ext, {1, 2, 3, 4, 5}), 'I');
    ASSERT_EQ(maker.init_video_encode_info(frame, info), 0);
    EXPECT_EQ(info.encryptType, 5);
    EXPECT_TRUE(info.keyInfo.empty());
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_video_sdp(info), 0);
    const std::string sdp = sdpText(maker);
    EXPECT_EQ(sdp.find("fmtp"), std::string::npos);
    EXPECT_TRUE(hasLine(sdp, "a=x-key-id:7")) << sdp;
    EXPECT_TRUE(hasLine(sdp, "a=encrypttype:custom"));
}

TEST(SdpMaker, VideoEncodeInfoRefusesBadFrames)
{
    CSdpMaker maker;
    VideoEncodeInfo info;
    Corsa::CMediaFrame empty;
    EXPECT_EQ(maker.init_video_encode_info(empty, info), -1);
    auto noSets = toMediaFrame(makeFrameBytes(0xFD, 0, videoExt(2, 160, 90), {0, 0, 0, 1, 0x65, 1}), 'I');
    EXPECT_EQ(maker.init_video_encode_info(noSets, info), -1);
    EXPECT_EQ(info.valid, 0);
    auto bytes = makeFrameBytes(0xFD, 0, videoExt(2, 160, 90), h264KeyPayload);
    bytes.resize(28); // header says 8 extension bytes, 4 are there
    auto cut = toMediaFrame(bytes, 'I');
    EXPECT_EQ(maker.init_video_encode_info(cut, info), -1);
}

TEST(SdpMaker, AudioSections)
{
    struct Case {
        const char* name;
        uint32_t type, rate, channels;
        const char* rtpmap;
        const char* fmtp; // null: none
    } cases[] = {
        {"aac", 26, 48000, 2, "97 MPEG4-GENERIC/48000",
         "97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=1190"},
        {"alaw", 14, 8000, 1, "8 PCMA/8000", nullptr},
        {"ulaw", 10, 8000, 1, "0 PCMU/8000", nullptr},
        {"dvi4 16k", 9, 16000, 1, "6 DVI4/16000", nullptr},
        {"dvi4 11025 first row", 9, 11025, 1, "5 DVI4/11025", nullptr},
        {"opus mono", 38, 48000, 1, "32 opus/48000", nullptr},
        {"opus stereo", 38, 48000, 2, "32 opus/48000", "32 sprop-stereo=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSdpMaker maker;
        ASSERT_EQ(maker.init(), 0);
        ASSERT_EQ(maker.init_audio_sdp(oneTrack(c.type, c.rate, c.channels)), 0);
        const std::string sdp = sdpText(maker);
        EXPECT_TRUE(hasLine(sdp, std::string("a=rtpmap:") + c.rtpmap)) << sdp;
        if (c.fmtp)
            EXPECT_TRUE(hasLine(sdp, std::string("a=fmtp:") + c.fmtp)) << sdp;
        else
            EXPECT_EQ(sdp.find("a=fmtp"), std::string::npos);
        EXPECT_TRUE(hasLine(sdp, "a=control:trackID=1")) << sdp;
        EXPECT_TRUE(hasLine(sdp, "a=recvonly"));
    }
}

TEST(SdpMaker, AudioPayloadChoicesAndSkippedTracks)
{
    CSdpMaker maker;
    ASSERT_EQ(maker.init(), 0);
    SdpParam param;
    param.payloadType = 0; // taken for audio
    param.pcmName = 1;
    ASSERT_EQ(maker.init_audio_sdp_ext(oneTrack(16, 8000, 1), param), 0);
    EXPECT_TRUE(hasLine(sdpText(maker), "a=rtpmap:0 PCM/8000")) << sdpText(maker);

    AudioEncodeInfo two = oneTrack(17, 8000, 1); // no row: skipped
    two.tracks[1] = two.tracks[0];
    two.tracks[1].channelNo = 1;
    two.tracks[1].encodeType = 14;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_audio_sdp(two), 0);
    const std::string sdp = sdpText(maker);
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:8 PCMA/8000"));
    EXPECT_TRUE(hasLine(sdp, "a=control:trackID=2"));
    EXPECT_EQ(sdp.find("trackID=1"), std::string::npos);
    ASSERT_EQ(maker.init(), 0);
    EXPECT_EQ(maker.init_audio_sdp(oneTrack(17, 8000, 1)), -1);
    AudioEncodeInfo none;
    EXPECT_EQ(maker.init_audio_sdp(none), -1);
}

TEST(SdpMaker, AssistMetadataAndBackChannel)
{
    OptionReset reset;
    CSdpMaker maker;
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_assist_sdp(), 0);
    ASSERT_EQ(maker.init_onvifmetadata_sdp(), 0);
    AudioEncodeInfo aac = oneTrack(26, 48000, 1);
    EXPECT_EQ(maker.init_backchannel_audio_sdp(aac), 0);
    std::string sdp = sdpText(maker);
    EXPECT_TRUE(hasLine(sdp, "m=application 0 RTP/AVP 100")) << sdp;
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:100 stream-assist-frame/90000"));
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:107 vnd.onvif.metadata/90000"));
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:97 MPEG4-GENERIC/48000"));
    EXPECT_TRUE(hasLine(sdp, "a=control:trackID=5"));
    EXPECT_TRUE(hasLine(sdp, "a=sendonly"));

    SdpBackChannelAudio option;
    option.encodeType = 14;
    option.sampleRate = 8000;
    ASSERT_EQ(CSdpMaker::setSdpOption(SdpOptionBackChannelAudio, &option), 0);
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_backchannel_audio_sdp(aac), 0);
    sdp = sdpText(maker);
    EXPECT_TRUE(hasLine(sdp, "a=rtpmap:8 PCMA/8000")) << sdp;
    EXPECT_EQ(sdp.find("MPEG4-GENERIC"), std::string::npos);

    AudioEncodeInfo nothing;
    option.encodeType = 0;
    ASSERT_EQ(CSdpMaker::setSdpOption(SdpOptionBackChannelAudio, &option), 0);
    ASSERT_EQ(maker.init(), 0);
    EXPECT_EQ(maker.init_backchannel_audio_sdp(nothing), -1);
    EXPECT_EQ(maker.getSdpParser()->getMediaTotal(), 0);
}

TEST(SdpMaker, AudioEncodeInfoFillsConfiguredTracks)
{
    CSdpMaker maker;
    AudioEncodeInfo info;
    info.channelCount = 2;
    info.tracks[0].configured = 1;
    info.tracks[0].channelNo = 0;
    info.tracks[1].configured = 1;
    info.tracks[1].channelNo = 1;
    auto second = toMediaFrame(makeFrameBytes(0xF0, 0, audioExt(14, 8000, 1, 1, 2)), 'A');
    ASSERT_EQ(maker.init_audio_encode_info(second, info), 0);
    EXPECT_EQ(info.tracks[1].initialised, 1);
    EXPECT_EQ(info.tracks[0].initialised, 0);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(maker.get_audio_index(info, second), 1);
    auto first = toMediaFrame(makeFrameBytes(0xF0, 0, audioExt(26, 16000, 1, 0, 2)), 'A');
    ASSERT_EQ(maker.init_audio_encode_info(first, info), 0);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.tracks[0].encodeType, 26u);
    EXPECT_EQ(maker.get_audio_index(info, first), 0);

    // Configured for two tracks, the frames carry one: one track from then on.
    AudioEncodeInfo shrink;
    shrink.channelCount = 2;
    shrink.tracks[0].configured = shrink.tracks[1].configured = 1;
    shrink.tracks[0].channelNo = 0;
    shrink.tracks[1].channelNo = 1;
    auto plain = toMediaFrame(makeFrameBytes(0xF0, 0, audioExt(14, 8000, 1)), 'A');
    ASSERT_EQ(maker.init_audio_encode_info(plain, shrink), 0);
    EXPECT_EQ(shrink.channelCount, 1);
    EXPECT_EQ(shrink.valid, 1);
    EXPECT_EQ(shrink.tracks[0].channelNo, 0);
    EXPECT_EQ(shrink.tracks[1].configured, 0);

    AudioEncodeInfo bad;
    bad.channelCount = 5;
    EXPECT_EQ(maker.init_audio_encode_info(plain, bad), -1);
    auto video = toMediaFrame(makeFrameBytes(0xFD, 0, videoExt(2, 40, 30)), 'I');
    bad.channelCount = 1;
    EXPECT_EQ(maker.init_audio_encode_info(video, bad), -1);
    EXPECT_EQ(maker.get_audio_index(bad, video), -1);
}
