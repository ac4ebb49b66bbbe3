// The RTSP status codes the server answers with and the client looks for,
// and the client function interface's statuses they become.
#include "Flumen/RtspClientApi.h"
#include "Rtsp/RtspInfo.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, RtspStatusCodes)
{
    const NamedCode table[] = {
        {rtspStatusOk, 200},                    {rtspStatusMovedPermanently, 301},
        {rtspStatusMovedTemporarily, 302},      {rtspStatusBadRequest, 400},
        {rtspStatusUnauthorized, 401},          {rtspStatusForbidden, 403},
        {rtspStatusNotFound, 404},              {rtspStatusMethodNotAllowed, 405},
        {rtspStatusNotAcceptable, 406},         {rtspStatusNotEnoughBandwidth, 453},
        {rtspStatusSessionNotFound, 454},       {rtspStatusMethodNotValidInState, 455},
        {rtspStatusInvalidRange, 457},          {rtspStatusAggregateNotAllowed, 459},
        {rtspStatusUnsupportedTransport, 461},  {rtspStatusDestinationProhibited, 463},
        {rtspStatusInternalError, 500},         {rtspStatusNotImplemented, 501},
        {rtspStatusServiceUnavailable, 503},    {rtspStatusGatewayTimeout, 504},
        {rtspStatusOptionNotSupported, 551},    {rtspStatusAccountBlocked, 553},
    };
    EXPECT_CODES(table);
    // Every standard code the library names has its reason phrase.
    for (const NamedCode& code : table) {
        if (code.value != rtspStatusDestinationProhibited && code.value != rtspStatusAccountBlocked) {
            EXPECT_NE(rtspReasonOf(static_cast<int>(code.value)), nullptr) << code.value;
        }
    }
}

} // namespace
