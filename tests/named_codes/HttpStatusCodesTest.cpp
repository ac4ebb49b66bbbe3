// The HTTP status codes the HTTP servers answer with and the clients look for.
#include "Http/Protocol/HttpStatus.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpStatusCodes)
{
    const NamedCode table[] = {
        {httpStatusSwitchingProtocols, 101},   {httpStatusOk, 200},
        {httpStatusNoContent, 204},            {httpStatusPartialContent, 206},
        {httpStatusMovedPermanently, 301},     {httpStatusFound, 302},
        {httpStatusNotModified, 304},          {httpStatusBadRequest, 400},
        {httpStatusUnauthorized, 401},         {httpStatusForbidden, 403},
        {httpStatusNotFound, 404},             {httpStatusMethodNotAllowed, 405},
        {httpStatusRequestTimeout, 408},       {httpStatusGone, 410},
        {httpStatusPayloadTooLarge, 413},      {httpStatusUriTooLong, 414},
        {httpStatusUnsupportedMediaType, 415}, {httpStatusRangeNotSatisfiable, 416},
        {httpStatusHeaderFieldsTooLarge, 431}, {httpStatusUnsupportedTransport, 461},
        {httpStatusInternalError, 500},        {httpStatusNotImplemented, 501},
        {httpStatusServiceUnavailable, 503},   {httpStatusGatewayTimeout, 504},
        {httpStatusVersionNotSupported, 505},
    };
    EXPECT_CODES(table);
}

} // namespace
