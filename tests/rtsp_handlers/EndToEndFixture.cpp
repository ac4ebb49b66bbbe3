/*
 * Runs a real RTSP server on a loopback port inside the test process, set up anew for each test.
 * SetUp puts a clip into a recordings folder, registers the stream source factory for it, then
 * creates, configures and starts the server; TearDown undoes this in reverse. Streams pushed by
 * clients end in counting sinks, which add to one process-wide record guarded by its mutex, and
 * tests read the result there.
 */
#include "support/MissingPeer.h"
#include "EndToEndFixture.h"

#include "Fundus/Function.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Stream/StreamSource.h"
#include "Tessel/SockAddr.h"

#include <cstdio>
#include <cstring>

namespace HandlerTest {

using namespace Ostrel::Flumen;

namespace {

bool waiveAuthentication(const char*, const char*) { return false; }

char* keepUrl(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

// The host side of a pushed stream: counts the frames per media.
class CCountingPushSink : public IStreamSink {
public:
    int init(Corsa::SourceEventProc) override { return 0; }
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override
    {
        SinkFrames& s = sinkFrames();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.perIndex[mediaIndex];
        ++s.types[frame.getType()];
        return 0;
    }
    int rev_query() override { return -1; } // every media the client sends
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    // The sink deletes itself, so it must come from new, as makePushSink does.
    void destroy() override { delete this; }
};

IStreamSink* makePushSink(const char*)
{
    SinkFrames& s = sinkFrames();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.sinks;
    }
    return new CCountingPushSink();
}

// Copies the function object's bytes into the untyped setting slot; the assertion stops the build
// if the two sizes differ.
template <class F>
void setProc(SettingProc& setting, const F& function)
{
    static_assert(sizeof(F) == sizeof(SettingProc));
    std::memcpy(static_cast<void*>(&setting), &function, sizeof(F));
}

} // namespace

SinkFrames& sinkFrames()
{
    static SinkFrames s;
    return s;
}

void CServerFixture::SetUp()
{
    m_clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (m_clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::string bytes;
    ASSERT_TRUE(TestSupport::readFile(m_clip, bytes));
    ASSERT_TRUE(TestSupport::writeFile(m_folder.file("rec1.mp4"), bytes));
    ASSERT_EQ(m_recordings.setFolder(m_folder.path()), 0);
    ASSERT_TRUE(m_factory.registerFactory(Stream::IStreamSource::IFactory::iid()));
    m_registered = true;
    {
        SinkFrames& s = sinkFrames();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The counts outlive a test, so they start from zero here, before a client can connect.
        s.perIndex.clear();
        s.types.clear();
        s.sinks = 0;
    }

    m_previous = sharedSessionConfig();
    m_config = RtspSvrSessionConfig();
    m_config.authHookProc = reinterpret_cast<void*>(&waiveAuthentication);
    setProc(m_config.urlMapProc, Fundus::TFunction3<char*, const char*, char*, unsigned>(&keepUrl));
    setProc(m_config.pushStreamSinkCreateProc, Fundus::TFunction1<IStreamSink*, const char*>(&makePushSink));

    m_server = CRtspSvr::create();
    ASSERT_NE(m_server, nullptr);
    // Needs the created server, and comes before start so that the first connection already meets
    // these settings.
    publish();
    // Port 0 lets the system pick a free port; the real number can be read back only after the
    // start.
    ASSERT_EQ(m_server->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Tessel::CSockAddrStorage bound;
    ASSERT_EQ(m_server->getLocalAddr(bound), 0);
    m_port = bound.GetPort();
}

void CServerFixture::TearDown()
{
    if (m_server != nullptr) {
        // The server stops first, while the factory and settings its sessions use are still in
        // place.
        m_server->stop(true, true);
        m_server->Close();
        m_server = nullptr;
    }
    // GoogleTest calls TearDown even after SetUp failed or skipped, so only a registration that
    // took place is undone.
    if (m_registered)
        m_factory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
    replaceSharedSessionConfig(m_previous);
}

void CServerFixture::publish() { m_server->setConfig(m_config); }

std::string CServerFixture::url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

} // namespace HandlerTest
