// The HLS service's server types and refused setting id, and what a
// session's URL check found.
#include "Flumen/HlsService.h"
#include "Http/Hls/Server/HlsSession.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HlsServiceCodes)
{
    const NamedCode table[] = {
        {HlsServerType::plain, 0},          {HlsServerType::tls, 1},
        {HlsConfigSlice, 0},                {HlsConfigUnsupported, 1},
        {HlsConfigCrossDomain, 2},          {CHlsSession::urlRefused, -1},
        {CHlsSession::urlSameStore, 0},     {CHlsSession::urlNewStore, 1},
    };
    EXPECT_CODES(table);
}

} // namespace
