#pragma once

namespace Ostrel::Flumen {

// The HTTP status codes the library's HTTP servers answer with and its HTTP
// clients look for (HLS, private HTTP streaming, HTTP-FLV, WebRTC signalling,
// talkback). The numbers are the wire's; the reply builder finds the reason
// phrase by number.
enum HttpStatus : int {
    httpStatusSwitchingProtocols = 101,
    httpStatusOk = 200,
    httpStatusNoContent = 204,
    httpStatusPartialContent = 206,
    httpStatusMovedPermanently = 301,
    httpStatusFound = 302,
    httpStatusNotModified = 304,
    httpStatusBadRequest = 400,
    httpStatusUnauthorized = 401,
    httpStatusForbidden = 403,
    httpStatusNotFound = 404,
    httpStatusMethodNotAllowed = 405,
    httpStatusRequestTimeout = 408,
    httpStatusGone = 410,
    httpStatusPayloadTooLarge = 413,
    httpStatusUriTooLong = 414,
    httpStatusUnsupportedMediaType = 415,
    httpStatusRangeNotSatisfiable = 416,
    httpStatusHeaderFieldsTooLarge = 431,
    httpStatusUnsupportedTransport = 461, // the private HTTP streaming protocol's, as in RTSP
    httpStatusInternalError = 500,
    httpStatusNotImplemented = 501,
    httpStatusServiceUnavailable = 503,
    httpStatusGatewayTimeout = 504,
    httpStatusVersionNotSupported = 505,
};

} // namespace Ostrel::Flumen
