// What the client engines (HLS pull, RTMP pull and push) share: the answers
// of the connect-status check and the resources their teardown waits for.
#include "Util/ClientStream.h"
#include "Util/CloseTally.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Ostrel::Flumen::CCloseTally;
namespace ClientConnect = Ostrel::Flumen::ClientConnect;

TEST(NamedCodes, ClientEngineCodes)
{
    const NamedCode table[] = {
        {ClientConnect::pending, 0},          {ClientConnect::connected, 1}, {ClientConnect::failed, 2},
        {ClientConnect::unknownType, 3},      {CCloseTally::resourceSelf, 1}, {CCloseTally::resourceTimer, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
