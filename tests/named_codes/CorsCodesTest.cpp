// Why a CORS origins text was refused, and the setting ids that carry the
// text to each HTTP server.
#include "Flumen/HlsService.h"
#include "Flumen/HttpFlvSvr.h"
#include "Flumen/IHttpOxSvr.h"
#include "Http/Protocol/Cors.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, CorsSetting)
{
    const NamedCode table[] = {
        {CorsSettingError::ok, 0},
        {CorsSettingError::notAnOrigin, 1},
        {CorsSettingError::tooLong, 2},
        {CorsSettingError::tooMany, 3},
        {HlsConfigCorsOrigins, 32},
        {HlsConfigCount, 33},
        {HttpflvSvrConfigCorsOrigins, 20},
        {HttpOxSvrConfigCorsOrigins, 30},
        {httpOxConfigLast, 30},
    };
    EXPECT_CODES(table);
}

} // namespace
