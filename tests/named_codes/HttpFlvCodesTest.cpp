// The HTTP-FLV server's numbers: listener kinds and stop and statistics
// selectors a host passes in, what its URL map answers, and the socket
// kinds the manager waits for.
#include "Flumen/HttpFlvSvr.h"
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"
#include "Http/HttpFlv/Server/HttpFlvSvrManager.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpFlvCodes)
{
    const NamedCode table[] = {
        {HttpFlvSvrTypeReuse, 0},    {HttpFlvSvrTypeTcp, 1},         {HttpFlvSvrTypeSsl, 2},
        {HttpFlvStopBySessionId, 0}, {FlvStatisticDataSrcRef, 0},    {HttpFlvSockType::tcp, 1},
        {HttpFlvSockType::tls, 8},   {HttpFlvSockType::all, 7},      {HttpFlvProbe::claimed, 0},
        {HttpFlvProbe::other, -1},   {HttpFlvProbe::needMore, -2},   {HttpFlvUrlMapped, 0},
        {HttpFlvUrlNotFound, -1},    {HttpFlvUrlForbidden, -2},
    };
    EXPECT_CODES(table);
}

} // namespace
