// The kinds in the first field of a transformat parameter record.
#include "Corsa/TransformatParameter.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, TransformatParameterKinds)
{
    const NamedCode table[] = {
        {Corsa::paramSdpDirectedUrlTracks, 0}, {Corsa::paramSdpIndexTracks, 1}, {Corsa::paramSdpUrlTracks, 2},
        {Corsa::paramUserDefCode, 4},          {Corsa::paramUserDefDetail, 6},  {Corsa::paramUserDefDetailEx, 8},
    };
    EXPECT_CODES(table);
}

} // namespace
