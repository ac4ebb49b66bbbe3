/*
 * Checks what a Stream::IStreamSource and its factory do when an implementation overrides the bare
 * minimum. StartOnlySource keeps the callback given to start(), and deliver() calls it directly on
 * the test's thread, so the Sink's count can be read without waiting. The base classes answer for
 * the rest: the source's other slots tested here fail with errReserved, and the factory's create()
 * and instance() return null.
 */
#include "Stream/StreamSource.h"

#include <gtest/gtest.h>

namespace {

// A reader that offers only start/stop, as the simplest host readers do.
class StartOnlySource : public Stream::IStreamSource {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("test", 1, 0, 0, "", ""); }
    bool start(FrameProc proc) override
    {
        m_proc = proc;
        return !proc.empty();
    }
    void deliver(const Stream::CMediaFrame& f) { m_proc(f); }

private:
    FrameProc m_proc;
};

struct Sink {
    int frames = 0;
    void onFrame(const Stream::CMediaFrame& f) { frames += f.valid() ? 1 : 0; }
};

class BareFactory : public Stream::IStreamSource::IFactory {
public:
    const char* getClassID() override { return "Local.Test"; }
};

} // namespace

TEST(StreamSource, OfferedSlotsWorkAndOthersAreReserved)
{
    StartOnlySource src;
    Sink sink;
    ASSERT_TRUE(src.start(Stream::IStreamSource::FrameProc(&Sink::onFrame, &sink)));
    src.deliver(Stream::CMediaFrame(4));
    EXPECT_EQ(sink.frames, 1);

    // Cleared before the call so that the errReserved read afterwards must come from it.
    Fundus::setLastError(0);
    EXPECT_FALSE(src.pause());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    // The marker value shows that the reserved slot fails without writing its output.
    int type = -1;
    EXPECT_FALSE(src.getPacketType(type));
    EXPECT_EQ(type, -1);
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_FALSE(src.rev_func1());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}

TEST(StreamSource, FactoryDefaultsAnswerNone)
{
    BareFactory factory;
    EXPECT_STREQ(Stream::IStreamSource::IFactory::iid(), "StreamSource");
    EXPECT_EQ(factory.create(), nullptr);
    EXPECT_EQ(factory.create(Json::Value(Json::objectValue), std::string()), nullptr);
    EXPECT_EQ(factory.create(std::string("file.mp4"), std::string("Ostrel")), nullptr);
    EXPECT_EQ(factory.instance(1, 0, "Ostrel3"), nullptr);
}
