#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

// Result codes of the message parser; the numbers are what callers compare.
namespace HttpParseError {
inline constexpr int ok = 0;
inline constexpr int noRecords = 1;       // parser state missing, or setField without name / value
inline constexpr int lineUnfinished = 2;  // the head text ended inside a line
inline constexpr int lineTooLong = 3;     // a line above 8191 bytes
inline constexpr int badHeaderName = 4;   // empty header name, or one with a space
inline constexpr int badHeadEnd = 5;      // empty message, or a head not closed by CR LF CR LF
inline constexpr int headTooLong = 6;     // head of 8192 bytes or more, or an overlong header line
inline constexpr int unknownField = 7;    // getField / getAuthenticateList of a name not known
} // namespace HttpParseError

// The fields of one message head, each under the name getField answers it by.
struct HttpHeadInfo {
    std::string method;
    std::string uri;
    std::string httpVersion;
    std::string host;  // "http://" + the Host value
    std::string userAgent;
    std::string expect;  // only ever "100-continue"
    std::string transferEncoding;
    uint64_t contentLength = 0;
    uint64_t privateLength = 0;
    std::string connection;  // only "keep-alive" or "close", as received
    std::string location;
    std::list<std::string> authenticateAll;
    std::list<std::string> authenticateBasic;
    std::list<std::string> authenticateDigest;
    std::list<std::string> authenticateWsse;
    std::string authorization;
    std::string wsse;
    std::string xWsse;
    std::string privateType;
    std::string accpetSdp;
    std::string range;
    std::string keepLiveTime;
    std::string cseq;
    std::string xSeq;
    std::string connectType;
    std::string contentMd5;
    std::string xDesc;
    std::string ifNoneMatch;
    std::string contentType;
    bool multipartRelated = false;
    std::string boundary;
    std::string start;
    std::string action;
    std::string startInfo;
    std::string type;
    std::string charset;
    int32_t status = 0;
    std::string statusText;
    std::string acceptEncoding;
    std::string secWebSocketKey;
    std::string origin;  // the page a browser request comes from (CORS)
    std::string pcsRequestId;
    std::string speed;
    std::string scale;
    std::string traceLevel;
    std::string traceUploadLevel;
    std::string pcsStreamId;

    // Empties every field, keeping the strings' storage (a parser reads one
    // message after another into the same head). A field added above is
    // emptied there too: a size check next to it says so.
    void clear();
};

// Fields of one part of a multipart body; only Content-ID and
// Content-Transfer-Encoding are filled from header lines.
struct HttpPartInfo {
    std::string boundary;
    std::string start;
    std::string contentId;
    std::string contentType;
    std::string options;
    std::string contentTransferEncoding;
    std::string location;
    std::string description;

    // As HttpHeadInfo::clear.
    void clear();
};

class CHttpMsgParserImpl;

// Reads the head of one HTTP/1.x request or reply (at most 8191 bytes) into
// named fields. Only the 34 headers the library uses are kept; anything
// else is walked past. Make one per message, on the thread that handles it.
class FLUMEN_INTERNAL CHttpMsgParser {
public:
    CHttpMsgParser();
    ~CHttpMsgParser();
    CHttpMsgParser(const CHttpMsgParser&) = delete;
    CHttpMsgParser& operator=(const CHttpMsgParser&) = delete;

    // 0, or an HttpParseError code 1..6 (also kept as the last error).
    int parse(const std::string& message);
    // 0 with the field's text, or 7 for an unknown name (value untouched).
    int getField(const std::string& name, std::string& value);
    // "WWW-Authenticate" (all), "-Basic", "-Digest", "-Wsse": 0, or 7.
    int getAuthenticateList(const std::string& name, std::list<std::string>& values);
    uint32_t getStatusCode() const;
    int getBody(std::string& body) const;
    // Every non-empty field by name (credentials-only fields left out);
    // the last error when the parse failed.
    int getAllFields(std::map<std::string, std::string>& fields) const;

    const HttpHeadInfo& head() const;

    // Header-name comparison: letters without case, '-' in the pattern
    // accepts any byte, a '*' in the pattern any run; the text ends at a
    // double quote. 0 on a match, not 0 otherwise.
    static int matchName(const char* text, const char* pattern);

private:
    std::unique_ptr<CHttpMsgParserImpl> m_impl;
};

} // namespace Ostrel::Flumen
