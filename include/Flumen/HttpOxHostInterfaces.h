#pragma once
// Interfaces the host implements for the private HTTP server, registered as
// components and looked up by name:
//  - IMessageNotifier ("Flumen::MessageNotifier"): vets every request and is
//    told when a session ends;
//  - IHttpOxSessionObserver ("Flumen::IHttpOxSessionObserver"): flow
//    subscription and reports;
//  - IHttpStreamSink ("Flumen::HttpStreamSink"): receives pushed and talk media.
// Without a registered component the server goes on without it. The defaults
// answer "not implemented" (last error Fundus::errReserved).
//
// IStreamControl, IConsumer and IStreamSrc exist for hosts to derive from;
// the library neither implements nor calls them.

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/IUnknown.h"
#include "Component/ServerInfo.h"
#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

namespace Corsa {
struct RangeInfo;
struct CrossFileInfo;
} // namespace Corsa

namespace Ostrel::Flumen {

// Values of HttpOxSessionInfo::state (the connection-state name table).
namespace HttpOxSessionState {
inline constexpr int normalDisconnected = 0;
inline constexpr int abnormalDisconnected = 1;
inline constexpr int connect = 2;
inline constexpr int paused = 3;
inline constexpr int unknown = 4;
} // namespace HttpOxSessionState

// Values of HttpOxSessionInfo::sessionType (the session-type name table).
namespace HttpOxSessionType {
inline constexpr int live = 0;
inline constexpr int vod = 1;
inline constexpr int talk = 2;
inline constexpr int visualTalk = 3;
inline constexpr int unknown = 4;
} // namespace HttpOxSessionType

// Values of OutHttpOxMsg::errorCode after notifyProcess.
namespace HttpOxNotifyVerdict {
inline constexpr int goOn = 0;
inline constexpr int talkCheckFailed = 1;
inline constexpr int talkBusy = 2;
inline constexpr int untouched = 3; // the preset: the host left the record alone
inline constexpr int liveBusy = 5;
inline constexpr int userDefined = 7; // userCode holds the host's code
} // namespace HttpOxNotifyVerdict

struct HttpOxSessionInfo {
    int32_t state = HttpOxSessionState::unknown;
    int32_t sessionType = HttpOxSessionType::unknown;
    std::string sessionId;
    uint8_t reserved[128] = {};
    uint64_t reserved64[4] = {};
};

// What the server tells the notifier; valid during the call only.
struct InHttpOxMsg {
    const char* url = nullptr; // the session's stored request text
    uint64_t reserved = 0;
    HttpOxSessionInfo* info = nullptr;
};

// What the host answers.
struct OutHttpOxMsg {
    int32_t errorCode = HttpOxNotifyVerdict::untouched;
    uint8_t reserved[128] = {};
    uint64_t reserved64 = 0;
    const char* userCode = nullptr; // read when errorCode is userDefined; copied at once
    uint64_t reserved64b[2] = {};
};

class FLUMEN_API IMessageNotifier : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual IMessageNotifier* create(const std::string& sessionId) = 0;
    };

    IMessageNotifier() = default;
    IMessageNotifier(const IMessageNotifier&) = default;
    IMessageNotifier& operator=(const IMessageNotifier&) = default;

    // Request vetting: the verdict goes into out.errorCode.
    virtual int notifyProcess(const InHttpOxMsg& in, OutHttpOxMsg& out);
    // The session ended.
    virtual int notifyEnd(const InHttpOxMsg& in, OutHttpOxMsg& out);
    virtual int notifySessionInfo(Json::Value& info);

    FUNDUS_RESERVED_SLOTS(29)

protected:
    ~IMessageNotifier() override;
};

// The notifier of the factory registered under "Flumen::MessageNotifier"
// with classId, made for sessionId, with its client; empty when none.
FLUMEN_API Component::TComPtr<IMessageNotifier> createMessageNotifier(const std::string& sessionId,
                                                                      const Component::ClassID& classId,
                                                                      const Component::ServerInfo& serverInfo);

class FLUMEN_API IHttpOxSessionObserver : public Component::IUnknown {
public:
    struct FlowSubscribe {
        const char* url = nullptr; // the session's source id, valid during the call
        int32_t reserved[8] = {};
        uint64_t reserved64[4] = {};
    };
    struct FlowInfo {
        uint64_t flowBytes = 0;  // since the previous report
        const char* url = nullptr; // the source id the subscription was accepted for
        int32_t sock = -1;
        bool final = false;      // the report made when the session ends
        int32_t reserved[8] = {};
        uint64_t reserved64[4] = {};
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IHttpOxSessionObserver() = default;
    IHttpOxSessionObserver(const IHttpOxSessionObserver&) = default;
    IHttpOxSessionObserver& operator=(const IHttpOxSessionObserver&) = default;

    // Counts only when it answers exactly true.
    virtual bool flowSubscription(FlowSubscribe& subscribe);
    virtual int notifyFlowInfo(FlowInfo& info);
    // The server presets {2, 0}; 2 means "no strategy".
    virtual int getNotifyStrategy(Corsa::FlowNotifyStrategy& strategy);

    FUNDUS_RESERVED_SLOTS(29)

protected:
    ~IHttpOxSessionObserver() override;
};

class FLUMEN_API IHttpStreamSink : public Component::IUnknown {
public:
    using EventProc = Fundus::TFunction2<int, int, const Corsa::TransformatParameter*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // For the text the library's sink was made with (the stream's source id).
        virtual IHttpStreamSink* create(const std::string& sourceId) = 0;
    };

    // Option ids of setOption.
    enum Option : int {
        optTalkType = 0, // the URL's talk type text; null resets it
    };

    IHttpStreamSink() = default;
    IHttpStreamSink(const IHttpStreamSink&) = default;
    IHttpStreamSink& operator=(const IHttpStreamSink&) = default;

    // Non-zero: failed.
    virtual int start(EventProc proc);
    virtual int put(int mediaIndex, Corsa::CMediaFrame& frame);
    // A bool member "needDecrypt" false asks for the frames undecrypted.
    virtual int getConfig(Json::Value& config);
    virtual int stop();
    virtual int getErrorCode(int& code);
    virtual int enableOneMedia(int mediaIndex);
    virtual int disableOneMedia(int mediaIndex, std::string& reason);
    virtual int setOption(int option, const void* value, unsigned int length);

    FUNDUS_RESERVED_SLOTS(24)

protected:
    ~IHttpStreamSink() override;
};

// Exported for hosts to derive from; values are the host's.
enum StreamControlConfig : int {};
enum StreamSrcDebugType : int {};

class FLUMEN_API IStreamControl {
public:
    IStreamControl() = default;
    IStreamControl(const IStreamControl&) {}
    IStreamControl& operator=(const IStreamControl&) { return *this; }
    virtual ~IStreamControl();

    virtual int pure1() = 0;
    virtual int pure2() = 0;
    virtual int pure3() = 0;
    virtual int pure4() = 0;
    virtual int pure5() = 0;
    virtual int pure6() = 0;
    virtual int resume();
    virtual int pure7() = 0;
    virtual int getErrorCode(unsigned int& code);
    virtual int setPlayInfo(Corsa::RangeInfo& range, float speed, bool flag);
    virtual int setCrossFileInfo(const Corsa::CrossFileInfo& info);
    virtual int getFileRange(uint64_t& range);
    virtual void Dump();
    virtual int setConfig(StreamControlConfig id, void* value, int len);
    virtual int initExt(Memory::TSharedPtr<Tessel::CSock>& sock, const std::string& text, const Json::Value& value);
    virtual int streamControl(const Json::Value& control);
    virtual int GetStatisticInfo(int& kind, uint64_t& a, uint64_t& b);
    virtual int getErrorInfo(unsigned int& code, std::string& text);
    virtual int getConfig(StreamControlConfig id, void* value, int len);
    virtual int resetLink();
    virtual int postError();

    FUNDUS_RESERVED_SLOTS(44)
};

class FLUMEN_API IConsumer {
public:
    IConsumer() = default;
    IConsumer(const IConsumer&) {}
    IConsumer& operator=(const IConsumer&) { return *this; }
    virtual ~IConsumer();

    virtual int pure1() = 0;
    virtual int pure2() = 0;
    virtual int pure3() = 0;
    virtual int getTraceInfo(std::string& text);
    virtual int enableMedia(unsigned int index);
    virtual int disableMedia(unsigned int index, std::string& reason);
    virtual int setEvent(int event, Json::Value& info);
    virtual int setOption(int option, const void* value, unsigned int length);

    FUNDUS_RESERVED_SLOTS(24)
};

class FLUMEN_API IStreamSrc {
public:
    IStreamSrc() = default;
    IStreamSrc(const IStreamSrc&) {}
    IStreamSrc& operator=(const IStreamSrc&) { return *this; }
    virtual ~IStreamSrc();

    virtual int pure1() = 0;
    virtual int pure2() = 0;
    virtual int pure3() = 0;
    virtual int pure4() = 0;
    virtual void DoFrameStatistics(bool on);
    virtual void Debug(StreamSrcDebugType type, void* value, unsigned int length);
    virtual int getSdpInfo(std::string& sdp);
    virtual int stopStream();
    virtual int getTraceInfo(std::string& text);
    virtual int setStreamErr(unsigned int code, void* context);
    virtual int cleanData(Corsa::CMediaFrame& frame);

    FUNDUS_RESERVED_SLOTS(21)
};

} // namespace Ostrel::Flumen
