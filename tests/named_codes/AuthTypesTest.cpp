// Authentication types of the service settings and module factory, the
// client's challenge schemes and the private HTTP client's builders, the
// Digest nonce store's verdicts.
#include "AuthCenter/AuthModule.h"
#include "AuthCenter/AuthModuleClient.h"
#include "AuthCenter/DigestNonces.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "Corsa/RtspServiceTypes.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, AuthTypes)
{
    const NamedCode table[] = {
        {Corsa::authTypeNone, 0},  {Corsa::authTypeBasic, 1}, {Corsa::authTypeDigest, 2},
        {Corsa::authTypeAlter, 3}, {Corsa::authTypeWsse, 4},  {Corsa::authTypeUnset, 5},
        {CAuthModule::accountOnvif, 0}, {CAuthModule::accountGeneral, 1},
    };
    EXPECT_CODES(table);
    // The scheme read from an Authorization text uses the same numbers.
    EXPECT_EQ(CAuthModule::getAuthType("digest username=\"a\""), 2);
    EXPECT_EQ(CAuthModule::getAuthType("Basic YTpi"), 1);
    EXPECT_EQ(CAuthModule::getAuthType("WSSE profile"), 4);
    EXPECT_EQ(CAuthModule::getAuthType("Bearer x"), 5);
}

TEST(NamedCodes, ClientAuthSchemes)
{
    const NamedCode table[] = {
        {CRtspClientAuthenImpl::schemeOther, 0},
        {CRtspClientAuthenImpl::schemeBasic, 1},
        {CRtspClientAuthenImpl::schemeDigest, 2},
        {CAuthModuleClient::typeNone, 0},
        {CAuthModuleClient::typeDigest, 1},
        {CAuthModuleClient::typeWsse, 2},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, DigestNonceVerdicts)
{
    const NamedCode table[] = {
        {static_cast<int>(DigestNonceVerdict::fresh), 0},
        {static_cast<int>(DigestNonceVerdict::unknown), 1},
        {static_cast<int>(DigestNonceVerdict::stale), 2},
        {static_cast<int>(DigestNonceVerdict::replayed), 3},
        {static_cast<int>(DigestNonceVerdict::otherAddress), 4},
        {static_cast<int>(DigestNonceVerdict::otherConnection), 5},
    };
    EXPECT_CODES(table);
}

} // namespace
