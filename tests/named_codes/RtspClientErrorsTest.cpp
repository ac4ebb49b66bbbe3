// The RTSP client's session errors (main number << 16 | detail) and the
// extended-text owner codes: what getErrorCode returns and what the
// session-state reporter stores.
#include "Rtsp/Client/RtspClientDefs.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;
namespace E = RtspClientError;

TEST(NamedCodes, RtspClientErrors)
{
    const NamedCode table[] = {
        {E::none, 0x00C80028},
        {E::redirectFailed, 0x012E0000},
        {E::badRequest, 0x01900000},
        {E::setupBadRequest, 0x0190001A},
        {E::unauthorized, 0x01910000},
        {E::accountBlocked, 0x01910010},
        {E::forbidden, 0x01930000},
        {E::notFound, 0x01940000},
        {E::extErrorSecond, 0x0194000D},
        {E::extErrorFirst, 0x0194000E},
        {E::keepAliveFailed, 0x01980001},
        {E::noSignOfLife, 0x01980002},
        {E::transportRefused, 0x01CD0000},
        {E::errorStatus, 0x01F40000},
        {E::separationFailed, 0x01F40006},
        {E::badMessage, 0x01F4000B},
        {E::serverInternalError, 0x01F40011},
        {E::serverUserCode, 0x01F40012},
        {E::unsupportedPacking, 0x01F4001A},
        {E::serviceUnavailable, 0x01F70000},
        {E::connectFailed, 0x01F80007},
        {E::connectTimeout, 0x01F80008},
        {E::adapterKeyRefused, 0x02580000},
        {E::keyCheckFailed, 0x02580009},
        {E::extErrorThird, 0x0258000F},
        {E::remoteClosed, 0x02590003},
        {E::sendError, 0x02590004},
        {E::sendTimeout, 0x02590005},
        {E::streamModifyFailed, 0x025A0013},
        {E::noStream, 0x025A0029},
        {E::general, 0x03E80000},
        {E::mediaSocketFailed, 0x03E80007},
        {E::noTrackSelected, 0x03E8002A},
        {E::serverTeardown, 0x01F4001B},
        {E::serverRemoteClose, 0x01F4001C},
        {E::serverSendError, 0x01F4001D},
        {E::serverSendTimeout, 0x01F4001E},
        {E::serverRtcpBye, 0x01F4001F},
        {E::serverRequestTimeout, 0x01F40020},
        {E::serverSeparationFailed, 0x01F40021},
        {E::serverMediaCreateFailed, 0x01940014},
        {E::serverSdpInitFailed, 0x01940015},
        {E::serverPlayFailed, 0x01F40016},
        {E::serverSinkFailed, 0x01940017},
        {E::serverSdpChanged, 0x01F40022},
        {E::serverServiceStop, 0x01F40023},
        {E::serverRechallengeFailed, 0x01F40024},
        {E::serverSessionStopped, 0x01F40025},
        {E::serverSettingsChanged, 0x01F40026},
        {E::serverMulticastDisabled, 0x01940018},
        {E::serverSrtpFailed, 0x01940019},
        {E::serverEncryptChanged, 0x01940027},
        {rtspCodeExtError2, 0x10090228},
        {rtspCodeExtError3, 0x10090229},
    };
    EXPECT_CODES(table);
}

} // namespace
