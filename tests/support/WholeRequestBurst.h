#pragma once

#include <functional>
#include <string>

namespace TestSupport {

// What the connections of a burst got back.
struct BurstTally {
    int answered = 0; // a reply head (refusals counted in it)
    int refused = 0;  // of those, a 503
    int reset = 0;
    int silent = 0;   // closed without a byte
    int hung = 0;     // nothing within the receive time-out
    std::string text() const;
};

// Opens count connections at once, in turn from 127.0.0.2-250, each sending
// its whole request (request(i)) right after its connect, and only then
// reads the first reply head of each. status: how a reply's status line
// begins ("HTTP/1.1 ", "RTSP/1.0 "). meanwhile runs while every connection
// is open and unread (a real client served during the burst).
BurstTally wholeRequestBurst(int port, int count, const std::function<std::string(int)>& request,
                             const std::string& status, const std::function<void()>& meanwhile = {});

// A burst of whole HTTP requests while curl fetches url: the tally, curl's
// exit and the HTTP status it got ("000" for none).
struct CurlDuringBurst {
    BurstTally tally;
    int curlExit = -1;
    std::string curlCode;
};
CurlDuringBurst httpBurstWithCurl(int port, int count, const std::function<std::string(int)>& request,
                                  const std::string& url);

} // namespace TestSupport
