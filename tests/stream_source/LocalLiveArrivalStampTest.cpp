#include "Corsa/FrameState.h"
#include "StreamSource/LocalLiveStreamSource.h"

#include "Component/Component.h"
#include "Fundus/Time.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ostrel::Flumen;

namespace {

void setStatistics(int on)
{
    Corsa::initCorsaFrameStateComponent();
    auto state = Component::createComponentObject<Corsa::IFrameState>(nullptr, Component::ClassID::local, 0);
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->setConfig(Corsa::IFrameState::commandStatistics, &on));
}

// The arrival time a source writes into an encoder packet's record (0: none).
uint64_t arrivalStampOf(CLocalLiveStreamSource& src)
{
    std::vector<uint8_t> bytes(40, 7);
    Memory::CPacket packet(bytes.size(), sizeof(MergePacketInfo));
    packet.append(bytes.data(), bytes.size());
    auto* info = static_cast<MergePacketInfo*>(packet.getExtraData());
    info->kind = 'V';
    info->firstPiece = 1;
    info->lastPiece = 1;
    info->frameType = 'I';
    info->frameLength = static_cast<uint32_t>(bytes.size());
    info->arrivalMs = 0;
    src.on_video_proc(0, packet); // not a private frame: stamped, then refused
    return info->arrivalMs;
}

class LocalLiveArrivalStamp : public ::testing::Test {
protected:
    void TearDown() override { setStatistics(1); }
};

} // namespace

// A source reads the statistics switch when it is made and stamps every
// encoder packet on arrival while the switch was on.
TEST_F(LocalLiveArrivalStamp, FollowsTheFrameStateSwitchAtCreation)
{
    setStatistics(1);
    CLocalLiveStreamSource* stamping = CLocalLiveStreamSource::create(1, 0, "cam/realmonitor?channel=1&subtype=0");
    ASSERT_NE(stamping, nullptr);
    setStatistics(0);
    CLocalLiveStreamSource* plain = CLocalLiveStreamSource::create(1, 0, "cam/realmonitor?channel=1&subtype=0");
    ASSERT_NE(plain, nullptr);

    const uint64_t before = Fundus::CTime::getCurrentMilliSecond();
    const uint64_t stamp = arrivalStampOf(*stamping);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, Fundus::CTime::getCurrentMilliSecond());
    EXPECT_EQ(arrivalStampOf(*plain), 0u);
    stamping->destroy();
    plain->destroy();
}
