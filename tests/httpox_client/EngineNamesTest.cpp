// The numbers behind the client's named codes are on the wire or cross the
// host interface: pin them.
#include "Flumen/IHttpStreamClient.h"
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"
#include "Http/HttpOx/Utils/HpvClientStateMachine.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(EngineNames, ValuesArePinned)
{
    struct Row {
        const char* name;
        uint64_t value;
        uint64_t expected;
    };
    const Row rows[] = {
        {"failed", HttpClientNotice::failed, 0x4000},
        {"streamStarted", HttpClientNotice::streamStarted, 0x4001},
        {"fileOver", HttpClientNotice::fileOver, 0x4002},
        {"authSalt", HttpClientNotice::authSalt, 0x4005},
        {"flowCountDown", HttpClientNotice::flowCountDown, 0x400B},
        {"liveStopped", HttpClientNotice::liveStopped, 0x4010},
        {"streamStalled", HttpClientNotice::streamStalled, 0x4013},
        {"unauthorized", HttpClientError::unauthorized, 0x01910000},
        {"accountBlocked", HttpClientError::accountBlocked, 0x0191000B},
        {"timeout", HttpClientError::timeout, 0x01980000},
        {"connectTimeout", HttpClientError::connectTimeout, 0x01F8000F},
        {"streamOccupied", HttpClientError::streamOccupied, 0x01F70029},
        {"internal", HttpClientError::internal, 0x03E80000},
        {"code", HttpClientError::code(603, 38), 0x025B0026},
        {"stateStreaming", HttpClientState::streaming, 2},
        {"stateCreated", HttpClientState::created, 4},
        {"packingRtp", HttpClientPacking::rtp, 5},
        {"packingNone", HttpClientPacking::none, 99},
        {"methodStop", HpvClientMethod::stop, 3},
        {"rangeNone", HpvRangeType::none, 255},
        {"keyStreamAdapt", HttpoxclientConfigStreamAdapt, 32},
        {"infoFile", PrivateClientInfoFileInfo, 4},
        {"ownerNotice", HttpClientMessage::ownerNotice, 16384},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.value, row.expected) << row.name;
}

TEST(EngineNames, RecordSizesMatchTheHostInterface)
{
    EXPECT_EQ(sizeof(httpOxRangeInfo), 192u);
    EXPECT_EQ(sizeof(HttpOxServerInfo), 48u);
    EXPECT_EQ(sizeof(HttpOxAuthorization), 168u);
    EXPECT_EQ(sizeof(HttpOxHeader), 80u);
    EXPECT_EQ(sizeof(HttpOxInitInfo), 168u);
    EXPECT_EQ(sizeof(HttpOxFileInfo), 16u);
}
