// The engine's path to the fMP4 writer: a media session configured with
// form 12 and the transformat factory sends the fragments that the
// transformat gives when driven by hand (the HLS stores' road).
#include "support/MissingPeer.h"
#include "Fmp4Clip.h"

#include "Flumen/Fmp4Components.h"
#include "Rtsp/TransformatFactory.h"
#include "corsa_session/SessionFixture.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using namespace SessionTest;

TEST(Fmp4Session, FormTwelveSendsTheTransformatsFragments)
{
    initFlumenFmp4SegmentsComponent();
    const std::string source = TestSupport::testMediaFile("h264_aac.mp4");
    if (source.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;

    // By hand, without the final flush: the session never flushes either.
    std::string byHand;
    {
        Corsa::ITransformat* t = CTransformatFactory::createTransformat(0, 12);
        ASSERT_NE(t, nullptr);
        Corsa::TransformatParameterEx param;
        param.text = clip.sdp;
        ASSERT_EQ(t->setParameter(&param), 0);
        Corsa::CMediaFrame out;
        for (Corsa::CMediaFrame frame : clip.frames) {
            // The slice mark is what makes the transformat start a new fragment; the frames handed
            // to the session below get the same marks.
            if (Corsa::FrameType::isKey(frame.getType()))
                frame.setSlice(Corsa::sliceFirst);
            const int index = Corsa::FrameType::isVideo(frame.getType()) ? 0 : 1;
            // putPacket returns 1 when the frame closed a fragment, whose pieces are taken out
            // before the next frame goes in.
            if (t->putPacket(index, frame) == 1)
                while (t->getPacket(index, out) == 0)
                    byHand.append(reinterpret_cast<const char*>(out.getBuffer()), out.size());
        }
        t->destroy();
    }
    // Keeps the comparison at the end from passing on two empty or nearly empty streams.
    ASSERT_GT(byHand.size(), 100000u);

    CSourceFactory factory;
    for (Corsa::CMediaFrame frame : clip.frames) {
        if (Corsa::FrameType::isKey(frame.getType()))
            frame.setSlice(Corsa::sliceFirst); // what the HLS store asks the session for
        factory.frames.push_back(frame);
    }
    factory.sdp = clip.sdp;
    factory.speed = 8;
    CObserver observer;
    SocketPair pair;
    Corsa::CMediaSession* session = Corsa::CMediaSession::create(&observer);
    Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "fmp4/1")));
    Corsa::MediaConfigInfoRequest req;
    req.track = 0;
    req.direction = Corsa::MediaConfigInfoRequest::directionSend;
    req.ch1 = 0;
    req.ch2 = 1;
    req.packetForm = Corsa::formFmp4;
    // The session makes a transformat of its own through this procedure, so the two streams come
    // from separate objects given the same form, SDP and frames.
    req.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
    req.sdp.text = clip.sdp;
    Corsa::MediaConfigInfoResponse resp;
    ASSERT_EQ(0, session->configMedia(req, resp));
    // The transport is in place before streaming starts, so the first fragments have somewhere to
    // go.
    session->setTransport(channel);
    session->startStreaming(Corsa::MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readUntilSent(pair, factory, channel, got));
    // Taken down in this order: the session lets go of the channel before either is destroyed, so
    // it cannot send on a dead one.
    session->setTransport(nullptr);
    Corsa::CMediaSession::destroy(session);
    channel->destroy();

    ASSERT_EQ(got.size(), byHand.size());
    // Compared as one bool, since EXPECT_EQ would print both binary streams when they differ; the
    // size check before it shows the lengths.
    EXPECT_TRUE(std::string(got.begin(), got.end()) == byHand);
}
