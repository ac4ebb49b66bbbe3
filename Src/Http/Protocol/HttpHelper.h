#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Http/Protocol/HttpStatus.h"

#include <map>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

// Request methods by number, as getRequest and getMethodName take them.
namespace HttpMethod {
inline constexpr int post = 0;
inline constexpr int get = 1;
inline constexpr int put = 2;
inline constexpr int del = 3;
inline constexpr int options = 4;
inline constexpr int play = 5;
inline constexpr int announce = 6;
} // namespace HttpMethod

// The reason text of a status code ("200 OK"), or null when the code has
// no row in the library's 42-row status table.
FLUMEN_INTERNAL const char* httpStatusText(int status);
// Every row of the status table in code order.
FLUMEN_INTERNAL const std::map<int, const char*>& httpStatusTable();

struct HttpHelperImpl;

// Writes HTTP/1.1 requests and replies: collect header lines and a body,
// then getResponse / getRequest; or getReply for a standard whole reply in
// a media frame. Header lines go out ordered by name (bytes compared).
class FLUMEN_INTERNAL CHttpHelper {
public:
    CHttpHelper();
    ~CHttpHelper();
    CHttpHelper(const CHttpHelper&) = delete;
    CHttpHelper& operator=(const CHttpHelper&) = delete;

    // Adds a header unless one of that name is present (-1 then, no log).
    int appendHead(const std::string& name, const std::string& value);
    // Adds a header after any of the same name.
    int appendHeadEx(const std::string& name, const std::string& value);
    // Replaces the first header of that name, or adds it.
    int updateHead(const std::string& name, const std::string& value);
    void getHead(std::string name, std::string& value);
    // Appends to the body and sets "Private-Length" to its whole length.
    int appendBody(const std::string& text);
    int setHost(const std::string& host, int port);
    // Append a reply / request to out; -1 for a code or method without a name.
    int getResponse(int status, std::string& out);
    int getRequest(int method, const std::string& url, std::string& out);
    // A whole reply with its usual headers (and body when given) in a new frame.
    int getReply(int status, bool keepAlive, int bodyLen, const char* contentType, const char* extraHeads,
                 const void* body, Corsa::CMediaFrame& out);
    // The path and query of an "http://" or "https://" URL.
    int getContentFromUrl(const std::string& url, std::string& content);
    static std::string getMethodName(int method);

    // Further head lines (each ending in CR LF) that getReply writes after
    // the caller's extra heads; the owner assigns it directly.
    std::string& extraHead();

private:
    void writeHeaders(std::string& out) const;
    std::unique_ptr<HttpHelperImpl> m_impl;
};

} // namespace Ostrel::Flumen
