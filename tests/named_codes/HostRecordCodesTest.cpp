// Codes in records that cross to the host and the media engine: the login
// type of a login record, the kind of a stream-URL token, and the URL type
// of a media-creation request.
#include "Component/ServerInfo.h"
#include "Corsa/MediaRequests.h"
#include "SecurityUnit/ITokenCenter.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, HostRecordCodes)
{
    const NamedCode table[] = {
        {Component::ServerInfo::loginPlain, 0},
        {Component::ServerInfo::loginDirectory, 3},
        {SecurityUnit::TokenUser::kindStreamUrl, 2},
        {Corsa::MediaCreateInfoRequest::urlLive, 0},
        {Corsa::MediaCreateInfoRequest::urlPlayback, 1},
        {Corsa::MediaCreateInfoRequest().urlType, 0},
    };
    EXPECT_CODES(table);
}

} // namespace
