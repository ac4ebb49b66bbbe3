#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspInfo.h"

#include "Fundus/Mutex.h"

#include <cstdint>
#include <list>
#include <string>

namespace Tessel {
class CStrParser;
class CSockAddrStorage;
} // namespace Tessel

namespace Ostrel::Flumen {

// Framing results of get_one_rtsp_cmd / preParse.
enum RtspFrameResult : int {
    rtspFrameRequest = 0,
    rtspFrameReply = 1,
    rtspFrameIncomplete = 2,
    rtspFrameInvalid = 3,
};

// Common base of the request and reply sides: cuts one message out of the
// received bytes, reads header values and applies header edits to built
// messages. One parser belongs to one session and runs on its thread; only
// the copy of received bytes in and out is locked.
class FLUMEN_INTERNAL CRtspParser {
public:
    CRtspParser() = default;
    virtual ~CRtspParser() = default;
    CRtspParser(const CRtspParser&) = delete;
    CRtspParser& operator=(const CRtspParser&) = delete;

    // Copies length bytes of text into buffer and frames them: a
    // RtspFrameResult; length becomes the message length.
    int preParse(const char* text, uint32_t& length, RtspCmdInfo& info);
    int getBuffer(std::string& out);
    // Lets the last message's text go once its reply is out (a playing
    // session would hold its PLAY request until the next one).
    void releaseText();
    // Frames the message at offset of buffer. msgLength: the whole message
    // (head and body) when complete or when only the body is missing.
    int get_one_rtsp_cmd(uint32_t& msgLength, RtspCmdInfo& info);

    // Header readers. A scanner "over a message" is searched from its
    // current position; names are matched without regard to letter case.
    static int get_content_length(Tessel::CStrParser& scanner);
    static int get_body_info(Tessel::CStrParser& scanner, RtspBodyInfo& out);
    static int get_session(Tessel::CStrParser& scanner, char (&out)[1024]);
    static int get_request_id(Tessel::CStrParser& scanner, char (&out)[256]);
    static int get_stream_id(Tessel::CStrParser& scanner, char (&out)[256]);
    // The value of any header (from the scanner's position): its length, -1.
    static int get_head_value(Tessel::CStrParser& scanner, const char* name, char* buf, int size);
    static int get_url(Tessel::CStrParser& scanner, char (&out)[1024]);

    template <class T>
    static int get_value(const char* text, const char* delims, T& out);
    template <class T>
    static int get_value_pair(const char* text, T& first, T& second);
    template <class T>
    static int get_simple_attr(Tessel::CStrParser& scanner, const char* key, T& out);

    static int get_ip(const char* text, char (&out)[128]);
    static int get_clock_time(const char* text, const char* delims, RtspClockTime& time);
    static int get_clock_range(const char* text, RtspClockTime& start, RtspClockTime& end);
    static int get_range(Tessel::CStrParser& scanner, Corsa::RangeInfo& range);
    static int get_rtp_info(Tessel::CStrParser& scanner, const std::list<RtspSetupInfo>& setups,
                            std::list<RtpInfoEntry>& out);
    int get_transport(Tessel::CStrParser& scanner, RtspTransportInfo& out, std::string url);
    int getIPFromUrl(const char* url, int length, Tessel::CSockAddrStorage& address, uint16_t defaultPort);

    // Headers of a received message (start line excluded) into list, at
    // most five entries per name, no duplicates.
    static void collect_head_field(const char* message, RtspHeaderFields& list);
    // Applies the edits to a zero-terminated message in a buffer of
    // rtspMessageBufferSize bytes; edits that would not fit are skipped.
    char* modify_head_field(char* message, const RtspHeaderFields& list);

    // Received bytes (framing works on them from offset).
    std::string buffer;
    uint32_t length = 0;
    uint32_t offset = 0;
    Fundus::CMutex lock;
};

// Appends formatted text to a fixed message buffer without passing its end.
class FLUMEN_INTERNAL CRtspTextComposer {
public:
    CRtspTextComposer();
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Raw bytes, cut to the room left.
    void addRaw(const char* text, size_t n);
    const char* text() const { return m_work; }
    size_t size() const { return m_used; }
    // A zero-filled heap copy of rtspMessageBufferSize bytes (caller frees with delete[]).
    char* release() const;

private:
    char m_work[rtspMessageBufferSize];
    size_t m_used;
};

} // namespace Ostrel::Flumen
