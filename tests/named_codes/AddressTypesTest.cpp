// Address families as Tessel's addresses report them and as the listeners
// and sessions keep them.
#include "Tessel/SockAddr.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Tessel::CSockAddr;

TEST(NamedCodes, AddressTypes)
{
    const NamedCode table[] = {
        {CSockAddr::ADDR_TYPE_UNSET, 0},
        {CSockAddr::ADDR_TYPE_IPV4, 1},
        {CSockAddr::ADDR_TYPE_IPV6, 2},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(Tessel::CSockAddrStorage("::ffff:10.0.0.1", 554).GetRealType(), CSockAddr::ADDR_TYPE_IPV4);
    EXPECT_EQ(CSockAddr().GetAddrType(), CSockAddr::ADDR_TYPE_UNSET);
}

} // namespace
