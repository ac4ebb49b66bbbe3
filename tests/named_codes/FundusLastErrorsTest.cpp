// The base library's last-error codes that the login and component look-ups
// leave for their callers to tell apart.
#include "Fundus/Error.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, FundusLastErrors)
{
    const NamedCode table[] = {
        {Fundus::errReserved, 0x10030010},       {Fundus::errAccountBlocked, 0x10030011},
        {Fundus::errComponentAbsent, 0x10030012}, {Fundus::errLoginRefused, 0x10030015},
        {Fundus::errAccountsNotReady, 0x10030016},
    };
    EXPECT_CODES(table);
}

} // namespace
