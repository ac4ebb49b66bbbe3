#pragma once

namespace Ostrel::Flumen {

// The status codes the library answers with or looks for.
enum RtspStatus : int {
    rtspStatusOk = 200,
    rtspStatusMovedPermanently = 301,
    rtspStatusMovedTemporarily = 302,
    rtspStatusBadRequest = 400,
    rtspStatusUnauthorized = 401,
    rtspStatusForbidden = 403,
    rtspStatusNotFound = 404,
    rtspStatusMethodNotAllowed = 405,
    rtspStatusNotAcceptable = 406,
    rtspStatusNotEnoughBandwidth = 453,
    rtspStatusSessionNotFound = 454,
    rtspStatusMethodNotValidInState = 455,
    rtspStatusInvalidRange = 457,
    rtspStatusAggregateNotAllowed = 459,
    rtspStatusUnsupportedTransport = 461,
    rtspStatusDestinationProhibited = 463,
    rtspStatusInternalError = 500,
    rtspStatusNotImplemented = 501,
    rtspStatusServiceUnavailable = 503,
    rtspStatusGatewayTimeout = 504,
    rtspStatusOptionNotSupported = 551,
    rtspStatusAccountBlocked = 553, // a device's own: the account is locked out
};

} // namespace Ostrel::Flumen
