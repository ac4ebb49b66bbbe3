#pragma once

namespace Corsa {

// Texts of the extended RTSP error codes, indexed 0..3; server and client use
// the same table so that a client recognises what a server sent.
enum RtspExtError : int {
    rtspExtStreamNotExist = 0,
    rtspExtChannelNotExist = 1,
    rtspExtStreamKeyError = 2,
    rtspExtStreamAuthFailed = 3,
};

extern const char* const rtspExtErrStr[4];

} // namespace Corsa
