#pragma once

#include "Flumen/Export.h"
#include "Rtsp/RtspStatus.h"

#include "Corsa/PacketForm.h"
#include "Corsa/RangeInfo.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

// RTSP method ids as requests carry them; 10 stands for "no method" in the
// records and for a reply in framing.
enum RtspMethodId : uint32_t {
    rtspOptions = 0,
    rtspDescribe = 1,
    rtspAnnounce = 2,
    rtspSetup = 3,
    rtspPlay = 4,
    rtspRecord = 5,
    rtspPause = 6,
    rtspTeardown = 7,
    rtspSetParameter = 8,
    rtspGetParameter = 9,
    rtspNoMethod = 10,
};

constexpr int rtspMessageNameCount = 11;
// Request names by method id; entry 10 is "RTSP/", the start of a reply.
extern FLUMEN_INTERNAL const char* const RtspMessageNames[rtspMessageNameCount];

struct RtspStatusEntry {
    int code;
    const char* reason;
};
// The RFC 2326 status codes, 200 first, ended by {0, nullptr}.
extern FLUMEN_INTERNAL const RtspStatusEntry RtspStatusTable[];
// Reason phrase of a code, or null when the code is not in the table.
FLUMEN_INTERNAL const char* rtspReasonOf(int code);

// Every built RTSP message lives in a zero-filled heap buffer of this size.
constexpr size_t rtspMessageBufferSize = 32768;

// One extra-header edit applied to a built message (or a header collected
// from a received one, mode ' ').
struct RtspHeaderField {
    std::string name;
    std::string value;
    char mode = ' '; // 'a' append, 'l' new line, 'p' prepend, 'r' replace
};
using RtspHeaderFields = std::list<RtspHeaderField>;

// What framing learns about one message.
struct RtspCmdInfo {
    uint32_t method = rtspNoMethod;
    uint32_t cseq = 0;
    uint32_t status = 0;
};

struct RtspBodyInfo {
    std::string contentType;
    std::string body;
};

// Calendar time of "clock=" ranges: year, month, day, hour, minute,
// second, hundredths.
using RtspClockTime = Corsa::ClockTime;

// Transport kinds of a Transport description (RtspTransportInfo::transportMode).
// The server session keeps one per track and one for the whole session.
enum RtspTransportKind : int32_t {
    rtspTransportInterleaved = 0, // '$' frames on the RTSP connection
    rtspTransportUdp = 1,
    rtspTransportOxtp = 2,        // the private "/OXTP" profile
    rtspTransportTcp = 3,         // written like interleaved
    rtspTransportMulticast = 4,
    rtspTransportSeparateTcp = 5, // a TCP connection of its own ("tcpmode=")
    rtspTransportNotChosen = 6,   // the session's kind before its first SETUP
};

struct RtspTransportInfo {
    uint32_t ssrc = 0;
    // The packet form asked for: formRtp, formRtpPrivate (private word + "/RTP"),
    // formPrivateFrame (private word alone), formRtpPrivatePayload (private over TCP).
    uint32_t profileKind = Corsa::formPrivateFrame;
    bool secure = false;
    uint32_t transportMode = rtspTransportInterleaved; // RtspTransportKind
    bool multicast = false;
    char multicastAddress[128] = {};
    uint32_t serverRtpPort = 0;
    uint32_t serverRtcpPort = 0;
    uint32_t clientRtpPort = 0;
    uint32_t clientRtcpPort = 0;
    // A UDP "client_port=" that names no usable pair (out of 1..65535,
    // reversed, not a number): the pair above stays 0.
    bool clientPortsUnusable = false;
    int32_t ttl = 0;
    char source[128] = {};
    char profilePrefix[8] = {};
    char destination[128] = {};
    char tcpMode[16] = {};
};

struct RtspSetupInfo {
    uint32_t cseq = 0;
    int32_t trackId = -1;
    std::string url;
    std::string mode = "play";
    RtspTransportInfo transport;
    RtspHeaderFields reqFields;
    int32_t keyMgmt = -1;
    std::string keyMgmtData;
};

struct RtspSetupReply {
    uint32_t owner = 0; // the server session's own word
    uint32_t cseq = 0;
    RtspTransportInfo transport;
    int32_t timeout = 0;
    int32_t trackId = 0;
    RtspHeaderFields fields;
    int32_t tag = -1; // the server session's own word
};

struct RtpInfoEntry {
    int32_t trackId = -1;
    uint32_t rtptime = 0;
    uint16_t seq = 0;
};

inline Corsa::RangeInfo makeOpenNptRange(uint32_t type = Corsa::rangeNpt)
{
    Corsa::RangeInfo range;
    range.type = type;
    range.value.npt.start = 0.0;
    range.value.npt.end = -1.0;
    return range;
}

// A record that exists only once something writes to it: reading through a
// const path sees the defaults without making one, and release() lets it
// go. Copies are deep.
template <class T>
class TOnDemand {
public:
    TOnDemand() = default;
    TOnDemand(const TOnDemand& other) : m_held(other.m_held ? std::make_unique<T>(*other.m_held) : nullptr) {}
    TOnDemand& operator=(const TOnDemand& other)
    {
        if (this != &other)
            m_held = other.m_held ? std::make_unique<T>(*other.m_held) : nullptr;
        return *this;
    }
    TOnDemand(TOnDemand&&) noexcept = default;
    TOnDemand& operator=(TOnDemand&&) noexcept = default;
    ~TOnDemand() = default;

    T* operator->() { return &get(); }
    const T* operator->() const { return m_held ? m_held.get() : &defaults(); }
    T& get()
    {
        if (!m_held)
            m_held = std::make_unique<T>();
        return *m_held;
    }
    // The record, or the defaults when none is held; never makes one.
    const T& view() const { return m_held ? *m_held : defaults(); }
    bool held() const { return m_held != nullptr; }
    void release() { m_held.reset(); }

private:
    static const T& defaults()
    {
        static const T values{};
        return values;
    }
    std::unique_ptr<T> m_held;
};

// The state of one RTSP conversation, on either side: what requests are
// built from and what replies (or requests) are read into.
// The rate header of a PLAY request.
enum class RtspRateHeader : int { none = 0, speed = 1, scale = 2 };

struct FLUMEN_INTERNAL RtspInfo {
    std::string agent;
    std::string url;
    std::string session;
    RtspHeaderFields headFields;
    uint32_t timeout = 0;
    bool unescapeUrl = false;
    // The body of a reply other than 200 (an offline notice, a trace
    // record): few sessions ever send one, so it is made when written.
    TOnDemand<RtspBodyInfo> replyBody;

    // The ids of a client's first request (x-pcs-request-id,
    // x-pcs-stream-id), repeated in every reply; most clients send none.
    struct RequestIds {
        std::string requestId;
        std::string streamId;
    };
    TOnDemand<RequestIds> ids;

    struct Options {
        uint32_t cseq = 0;
        RtspHeaderFields reqFields;
        uint32_t publicCount = 0;
        uint32_t publicMethods[10] = {};
        RtspClockTime clockStart{};
        RtspHeaderFields rspFields;
        std::string contentType;
        std::string body;
    };
    // The records of the requests that set a stream up or record one: a
    // playing server session lets them go (some 600 bytes for hours).
    TOnDemand<Options> options;

    struct Announce {
        uint32_t cseq = 0;
        std::string contentType;
        std::string body;
        RtspHeaderFields reqFields;
        RtspHeaderFields rspFields;
    };
    TOnDemand<Announce> announce;

    struct Describe {
        uint32_t cseq = 0;
        RtspHeaderFields reqFields;
        RtspBodyInfo sdp;
        std::list<std::pair<std::string, std::string>> pairs;
        RtspHeaderFields rspFields;
    };
    TOnDemand<Describe> describe;

    std::list<RtspSetupInfo> setupList;
    // The tracks of answered SETUPs whose records a playing server session
    // let go (a record is some 600 bytes, and a viewer plays for hours); a
    // track TEARDOWN looks here as well as in setupList.
    std::vector<int32_t> setupTracksReleased;
    std::list<RtspSetupReply> setupReplies;

    struct Play {
        uint32_t cseq = 0;
        bool scaleHeader = false;
        double scale = 1.0;
        Corsa::RangeInfo range = makeOpenNptRange();
        std::string url;
        RtspHeaderFields reqFields;
        bool speedSet = false;
        // Which rate header the request gave; the reply repeats it with the
        // value granted (RFC 2326 12.34, 12.35).
        RtspRateHeader rateHeader = RtspRateHeader::none;
        Corsa::RangeInfo replyRange = makeOpenNptRange(Corsa::rangeNone);
        std::list<RtpInfoEntry> rtpInfo;
        RtspHeaderFields rspFields;
    };
    // A live viewer plays for hours after one PLAY: its record goes once the
    // reply is out (some 250 bytes), and a later PLAY makes a fresh one.
    TOnDemand<Play> play;

    struct Record {
        uint32_t cseq = 0;
        Corsa::RangeInfo range = makeOpenNptRange();
        std::string url;
        RtspHeaderFields reqFields;
        RtspHeaderFields rspFields;
    };
    TOnDemand<Record> record;

    struct Pause {
        uint32_t cseq = 0;
        RtspHeaderFields reqFields;
    };
    TOnDemand<Pause> pause;

    struct Teardown {
        uint32_t cseq = 0;
        std::string url;
        RtspHeaderFields reqFields;
    };
    TOnDemand<Teardown> teardown;

    struct Parameter {
        uint32_t cseq = 0;
        std::string contentType;
        std::string body;
        RtspHeaderFields reqFields;
    };
    // A keep-alive's records: a playing server session lets them go once
    // its reply is out (the next one makes them again).
    TOnDemand<Parameter> parameter;

    struct ParameterReply {
        RtspBodyInfo reply;
        RtspHeaderFields rspFields;
    };
    TOnDemand<ParameterReply> parameterReply;

    uint32_t method = rtspNoMethod;
    uint32_t setupSent = 0;
    uint32_t nextCSeq = 1;

    // Back to the defaults of a new record.
    void reset() { *this = RtspInfo(); }

    // The request-side edit list of a method id (3: every SETUP record is
    // edited, so null is returned and the caller walks setupList); null for
    // the ids that take no edits (2, 5, 8).
    RtspHeaderFields* requestFieldsOf(uint32_t methodId);
    // Adds one edit by method id as the client's header-edit call does:
    // 0 / -1 for ids 2, 5, 8 and unknown ids.
    int addRequestField(uint32_t methodId, const std::string& name, const std::string& value, char mode);
};

} // namespace Ostrel::Flumen
