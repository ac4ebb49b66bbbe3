// The audio back channel with GStreamer's rtspsrc (backchannel=onvif): the
// client asks for it in DESCRIBE, sets it up and sends G.711; the host's
// audio decoder receives the audio.
#include "support/MissingPeer.h"
#include "EndToEndFixture.h"
#include "HandlerFixture.h"

#include "components/sources/TalkbackDecoder.h"
#include "system/ChildProcess.h"

#include "Media/IAudioDec.h"

#include <cstring>
#include <filesystem>

namespace HandlerTest {
namespace {

// rtspsrc plays the stream, and pushes 2 s of A-law / mu-law (whatever the
// back channel offers) as RTP into the back channel; prints what it did.
const char* const backChannelScript = R"PY(
import os, sys, time
import gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst, GLib
Gst.init(None)
url = sys.argv[1]
pipeline = Gst.Pipeline()
src = Gst.ElementFactory.make('rtspsrc', 'src')
src.set_property('location', url)
src.set_property('backchannel', 'onvif')
src.set_property('protocols', 'tcp')
src.set_property('latency', 0)
back = {}
def on_select(element, num, caps):
    s = caps.get_structure(0)
    if s.has_field('a-sendonly'):
        back['id'] = num
        back['encoding'] = s.get_string('encoding-name')
    return True
def on_pad(element, pad):
    sink = Gst.ElementFactory.make('fakesink')
    pipeline.add(sink)
    sink.sync_state_with_parent()
    pad.link(sink.get_static_pad('sink'))
src.connect('select-stream', on_select)
src.connect('pad-added', on_pad)
pipeline.add(src)
pipeline.set_state(Gst.State.PLAYING)
deadline = time.time() + 15
while 'id' not in back and time.time() < deadline:
    time.sleep(0.05)
if 'id' not in back:
    print('no back channel'); sys.exit(3)
# Give the PLAY reply time to come back before audio is sent.
time.sleep(1.0)
enc, pay = ('alawenc', 'rtppcmapay') if back['encoding'] == 'PCMA' else ('mulawenc', 'rtppcmupay')
producer = Gst.parse_launch('audiotestsrc num-buffers=100 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! '
                            '%s ! %s ! appsink name=out sync=false' % (enc, pay))
out = producer.get_by_name('out')
producer.set_state(Gst.State.PLAYING)
pushed = 0
# The push signal takes the sample over; the Python wrappers must never
# release it again, so they are kept until the process leaves with _exit.
kept = []
while True:
    sample = out.emit('pull-sample')
    if sample is None:
        break
    kept.append(sample)
    if src.emit('push-backchannel-sample', back['id'], sample) == Gst.FlowReturn.OK:
        pushed += 1
    time.sleep(0.02)
print('encoding %s pushed %d' % (back['encoding'], pushed))
sys.stdout.flush()
time.sleep(0.5)
pipeline.set_state(Gst.State.NULL)
os._exit(0)
)PY";

class BackChannelEndToEnd : public CServerFixture {
protected:
    void SetUp() override
    {
        if (!Host::programAvailable("gst-launch-1.0"))
            FLUMEN_SKIP_OR_FAIL() << "GStreamer missing";
        std::string probe;
        if (Host::runProgram({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gst', '1.0')"}, probe,
                             30000) != 0)
            FLUMEN_SKIP_OR_FAIL() << "GStreamer's Python bindings missing";
        CServerFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // A live source that describes video and a back channel.
        const Corsa::LiveSourceCreateProc live(&createFakeLive);
        std::memcpy(static_cast<void*>(&m_config.liveSrcCreateProc), &live, sizeof(live));
        publish();
        ASSERT_TRUE(m_decoderFactory.registerFactory(Media::IAudioDec::IFactory::iid()));
        m_decoderRegistered = true;
    }
    void TearDown() override
    {
        CServerFixture::TearDown();
        if (m_decoderRegistered)
            m_decoderFactory.unregisterFactory(Media::IAudioDec::IFactory::iid());
    }

    HandlerSettings m_scriptReset; // the fake source's script back to its defaults
    TestSupport::CTempFolder m_talkFolder{"flumen-talk"};
    Host::CTalkbackDecoder m_decoder{m_talkFolder.file("talk.raw")};
    Host::CTalkbackDecoderFactory m_decoderFactory{m_decoder};
    bool m_decoderRegistered = false;
};

TEST_F(BackChannelEndToEnd, GStreamerTalkReachesTheHostDecoder)
{
    std::string output;
    const int code = Host::runProgram({"/usr/bin/python3", "-c", backChannelScript,
                                       url("cam/realmonitor?channel=1&subtype=0")},
                                      output, 60000);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("pushed 100"), std::string::npos) << output;
    std::error_code error;
    const auto size = std::filesystem::file_size(m_talkFolder.file("talk.raw"), error);
    ASSERT_FALSE(error) << "the decoder got nothing\n" << output;
    // 100 packets of 160 samples; allow for what is still under way at the end.
    EXPECT_GT(size, 50u * 160u) << output;
}

} // namespace
} // namespace HandlerTest
