#pragma once

#include "Fundus/Function.h"
#include "Rtsp/RtspStatus.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Ostrel::Flumen {

struct RtspSessionStatus;

// The request hook (setting RtspSvrConfigRtspMsgPreProc): sees every
// request before the session reads it and may rewrite it or change its
// status.
struct RtspMsgPreInput {
    const char* request = nullptr;
    const char* extra = "";
    uint32_t sessionId = 0; // low 32 bits of the session's address
    uint32_t reserved[7] = {};
};
struct RtspMsgPreOutput {
    int32_t status = rtspStatusOk; // the status the request is handled with
    char* buffer = nullptr;    // a replacement request text (zero-terminated)
    int32_t capacity = 0;      // buffer size; 0 or less leaves the request alone
};
using RtspMsgPreProc = Fundus::TFunction2<int, const RtspMsgPreInput&, RtspMsgPreOutput&>;

// The message hook (setting RtspSvrConfigRtspMsgProc): sees every built
// reply and may replace it (non-zero result keeps it).
struct RtspMsgInput {
    const char* request = nullptr;
    const char* reply = nullptr;
    const RtspSessionStatus* state = nullptr;
};
struct RtspMsgOutput {
    char* buffer = nullptr;  // replacement reply text (zero-terminated)
    int32_t capacity = 0;
    int32_t status = 0;      // non-zero: answer with this status instead
    char notice[32] = {};    // "OffLine": tell the client it goes off line
    int32_t userCode = 0;    // with status: userCodeTalkBusy, or the talk check failed
    static constexpr int32_t userCodeTalkBusy = 0;
};
using RtspMsgProc = Fundus::TFunction2<int, const RtspMsgInput&, RtspMsgOutput&>;

// A callback setting read back as the function type it was bound with.
template <class F>
F settingProcAs(const SettingProc& proc)
{
    static_assert(sizeof(F) == sizeof(SettingProc));
    F function;
    std::memcpy(static_cast<void*>(&function), &proc, sizeof(F));
    return function;
}

} // namespace Ostrel::Flumen

namespace Ostrel::Flumen {

// The source-type hook (setting RtspSvrConfigSrcTypeProc): (request URL,
// output for the real URL, its size) -> a source kind below.
using SrcTypeProc = Fundus::TFunction3<int, const char*, char*, int>;

// What the source-type hook says a URL's source is.
namespace SrcKind {
inline constexpr int live = 0;
inline constexpr int playback = 1;
inline constexpr int undecided = 2; // ask again next time
} // namespace SrcKind

} // namespace Ostrel::Flumen

namespace Ostrel::Flumen {

class IAuthModule;

// The authentication-module hook (setting RtspSvrConfigAuthCreateProc):
// (request text, authentication type - may be changed, 0) -> a module the
// session then owns, or null to let the session make its own.
using AuthCreateProc = Fundus::TFunction3<IAuthModule*, const char*, uint32_t&, int>;

} // namespace Ostrel::Flumen
