// The one reader of message-length headers, over a table of heads that
// framed two ways before: every HTTP listener and client reads its bodies
// through it.
#include "Corsa/Separator/HttpBodyLength.h"
#include "Http/Protocol/HlsSeparator.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "Http/Protocol/HttpSeparator.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corsa;
using HttpTest::Frame;

namespace {

// Without a rules argument the head is read under the default rules, which the request tests rely
// on. The whole string is handed over as the head, so it has to end with the empty line and hold
// no body behind it.
HttpBodyLength readHead(const std::string& head, const HttpLengthRules& rules = {})
{
    return readHttpBodyLength(reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()),
                              rules);
}

// Only the side differs from the defaults. The other switches stay as they are, so a reply that
// names no length is still read up to the close, as the reply table expects.
HttpLengthRules replyRules()
{
    HttpLengthRules rules;
    rules.side = HttpMessageSide::response;
    return rules;
}

// One row gives the header lines and the three values the reader must return for them. A fault of
// 0 means the head was accepted.
struct Case {
    const char* what;
    const char* fields;  // between the request line and the empty line
    int framing;
    uint64_t length;
    int fault;
};

// A short name for the tables below. Some of the row types further down have a bool member of the
// same name, which is a different thing.
constexpr int refused = HttpBodyFraming::refused;

// Every refused row expects length 0, so a number read before the doubt arose, such as the 5 in
// "5, 6", never reaches the caller. The fold rows show that a line starting with a blank belongs
// to the field above it: " Content-Length: 5" under X-Note is text of X-Note and frames nothing,
// while a fold under a framing field is refused outright. Names must match whole, so
// Content-Length-Extra and Content_Length count as unrelated fields.
const Case requestCases[] = {
    {"no body", "Host: a\r\n", HttpBodyFraming::none, 0, 0},
    {"one length", "Content-Length: 12\r\n", HttpBodyFraming::length, 12, 0},
    {"name in any case", "content-LENGTH: 7\r\n", HttpBodyFraming::length, 7, 0},
    {"blanks around the value", "Content-Length: \t 7 \t\r\n", HttpBodyFraming::length, 7, 0},
    {"repeated equal lengths", "Content-Length: 5\r\nContent-Length: 5\r\n", HttpBodyFraming::length, 5, 0},
    {"a list of equal lengths", "Content-Length: 5, 5\r\n", HttpBodyFraming::length, 5, 0},
    {"two differing lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", refused, 0, HttpFramingFault::lengthsDiffer},
    {"a list of differing lengths", "Content-Length: 5, 6\r\n", refused, 0, HttpFramingFault::badLength},
    {"length with a sign", "Content-Length: +5\r\n", refused, 0, HttpFramingFault::badLength},
    {"length with trailing text", "Content-Length: 5 x\r\n", refused, 0, HttpFramingFault::badLength},
    {"empty length", "Content-Length:\r\n", refused, 0, HttpFramingFault::badLength},
    {"hexadecimal length", "Content-Length: 0x10\r\n", refused, 0, HttpFramingFault::badLength},
    {"overlong length", "Content-Length: 99999999999999999999999\r\n", refused, 0, HttpFramingFault::badLength},
    {"the name inside another value", "X-Note: Content-Length: 40\r\n", HttpBodyFraming::none, 0, 0},
    {"a longer name", "Content-Length-Extra: 40\r\n", HttpBodyFraming::none, 0, 0},
    {"a name with a stand-in byte", "Content_Length: 40\r\n", HttpBodyFraming::none, 0, 0},
    {"a blank before the colon", "Content-Length : 4\r\n", refused, 0, HttpFramingFault::spaceBeforeColon},
    {"chunked", "Transfer-Encoding: chunked\r\n", HttpBodyFraming::chunked, 0, 0},
    {"chunked in odd case", "transfer-encoding: ChUnKeD\r\n", HttpBodyFraming::chunked, 0, 0},
    {"a list ending in chunked", "Transfer-Encoding: gzip, chunked\r\n", HttpBodyFraming::chunked, 0, 0},
    {"the list over two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", HttpBodyFraming::chunked,
     0, 0},
    {"empty list elements", "Transfer-Encoding: , chunked ,\r\n", HttpBodyFraming::chunked, 0, 0},
    {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", refused, 0, HttpFramingFault::chunkedNotLast},
    {"a coding without chunked", "Transfer-Encoding: gzip\r\n", refused, 0, HttpFramingFault::chunkedNotLast},
    {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", refused, 0, HttpFramingFault::badCoding},
    {"an empty coding list", "Transfer-Encoding: \r\n", refused, 0, HttpFramingFault::badCoding},
    {"a coding that is no token", "Transfer-Encoding: \"chunked\"\r\n", refused, 0, HttpFramingFault::badCoding},
    {"length and chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", refused, 0,
     HttpFramingFault::lengthAndCoding},
    {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", refused, 0,
     HttpFramingFault::lengthAndCoding},
    {"length and odd-case coding", "Content-Length: 5\r\ntransfer-encoding: CHUNKED\r\n", refused, 0,
     HttpFramingFault::lengthAndCoding},
    {"a folded coding", "Transfer-Encoding: gzip,\r\n chunked\r\n", refused, 0, HttpFramingFault::foldedFraming},
    {"a folded length", "Content-Length: 5\r\n\t5\r\n", refused, 0, HttpFramingFault::foldedFraming},
    {"a fold of another field", "X-Note: a\r\n Content-Length: 5\r\n", HttpBodyFraming::none, 0, 0},
    {"a lone LF ends a line", "X-Note: a\nContent-Length: 3\r\n", HttpBodyFraming::length, 3, 0},
    {"an empty line inside the head", "X-Note: a\n\nContent-Length: 3\r\n", refused, 0, HttpFramingFault::noHeadEnd},
};

// All three results are compared in each row. A reader that refuses for the wrong reason, or
// accepts with a leftover fault, fails here even when the framing is right.
TEST(HttpBodyLength, RequestTable)
{
    for (const Case& c : requestCases) {
        SCOPED_TRACE(c.what);
        // The closing "\r\n" is the empty line that ends the head. For the row with "\n\n" inside,
        // the head would therefore end before the buffer does, and the reader must answer
        // noHeadEnd instead of overlooking the Content-Length behind it.
        const HttpBodyLength r = readHead(std::string("POST /x HTTP/1.1\r\n") + c.fields + "\r\n");
        EXPECT_EQ(r.framing, c.framing);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.fault, c.fault);
    }
}

// Under HTTP/1.0 a Transfer-Encoding is refused for requests and replies alike, even a plain
// "chunked". The last check shows that the version alone is no ground for refusal: a
// Content-Length still frames the body.
TEST(HttpBodyLength, CodingsInAnOldVersionAreRefused)
{
    EXPECT_EQ(readHead("POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n").fault,
              HttpFramingFault::codingInOldVersion);
    EXPECT_EQ(readHead("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", replyRules()).fault,
              HttpFramingFault::codingInOldVersion);
    EXPECT_EQ(readHead("POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\n").framing, HttpBodyFraming::length);
}

// Replies differ from requests in two ways. A reply without a usable length runs until the close,
// and that includes a coding list not ending in chunked, which a request is refused for. The
// statuses 101, 204 and 304 have no body whatever their headers say, so "204" with Content-Length
// 9 gives none and length 0. Contradictory lengths are refused on both sides.
TEST(HttpBodyLength, ReplyRules)
{
    // These rows carry the complete head, status line and empty line included, because the status
    // decides the framing as much as the fields do.
    const struct {
        const char* head;
        int framing;
        uint64_t length;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", HttpBodyFraming::length, 9},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", HttpBodyFraming::chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", HttpBodyFraming::untilClose, 0},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", HttpBodyFraming::untilClose, 0},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", HttpBodyFraming::none, 0},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", HttpBodyFraming::none, 0},
        {"HTTP/1.1 101 Switching\r\n\r\n", HttpBodyFraming::none, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n", refused, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 8\r\n\r\n", refused, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        const HttpBodyLength r = readHead(row.head, replyRules());
        EXPECT_EQ(r.framing, row.framing);
        EXPECT_EQ(r.length, row.length);
    }
}

// A private length is a second name for the same number. Either field alone is enough, both
// together must be equal, and the name matches in any case.
TEST(HttpBodyLength, PrivateLengthMustAgreeWithContentLength)
{
    HttpLengthRules rules;
    rules.privateLengthName = "Private-Length";
    EXPECT_EQ(readHead("POST /x HTTP/1.1\r\nprivate-length: 4\r\n\r\n", rules).length, 4u);
    EXPECT_EQ(readHead("POST /x HTTP/1.1\r\nPrivate-Length: 4\r\nContent-Length: 4\r\n\r\n", rules).length, 4u);
    // A zero that is written out counts as a length. 4 against 0 is a contradiction, not one
    // length and one absent field.
    EXPECT_EQ(readHead("POST /x HTTP/1.1\r\nPrivate-Length: 4\r\nContent-Length: 0\r\n\r\n", rules).fault,
              HttpFramingFault::lengthsDiffer);
    // A reply's coding names the layout inside its private length.
    rules.side = HttpMessageSide::response;
    // With this off, a Transfer-Encoding neither frames the message nor clashes with a length. The
    // chunked reply below is therefore cut at its 30 bytes, where the default rules would refuse
    // the pair.
    rules.codingFrames = false;
    // With this off, a reply that names no length has no body at all, as the last check of this
    // test shows, instead of lasting until the connection closes.
    rules.replyToClose = false;
    const HttpBodyLength reply =
        readHead("HTTP/1.1 200 OK\r\nPrivate-Length: 30\r\nTransfer-Encoding: chunked\r\n\r\n", rules);
    EXPECT_EQ(reply.framing, HttpBodyFraming::length);
    EXPECT_EQ(reply.length, 30u);
    EXPECT_EQ(readHead("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", rules).framing, HttpBodyFraming::none);
}

// Lines go whatever the case of the name, and also with a blank before the colon, a form that
// readHttpBodyLength refuses. The other lines keep their order and the empty line stays.
TEST(HttpBodyLength, HeadWithoutCodingsDropsEveryCodingLine)
{
    const std::string head = "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip\r\nX: y\r\nTRANSFER-ENCODING : chunked\r\n\r\n";
    EXPECT_EQ(httpHeadWithoutCodings(reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size())),
              "HTTP/1.1 200 OK\r\nX: y\r\n\r\n");
}

// What the separators make of the messages that were read two ways: a
// refused request is the last frame (its head), nothing behind it is cut;
// an accepted one takes its body with it.
TEST(HttpBodyLength, SeparatorsCutNothingBehindARefusedRequest)
{
    // This request is 33 bytes long, and the first two rows announce exactly that size. In the row
    // with lengths 0 and 33, a reader trusting the first field sees a second request behind the
    // head, while one trusting the last sees a body.
    const std::string next = "GET /second HTTP/1.1\r\nHost: a\r\n\r\n";
    const struct {
        const char* what;
        std::string message;
        bool refused;
    } rows[] = {
        {"two lengths", "GET /a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: " + std::to_string(next.size()) +
                            "\r\n\r\n",
         true},
        {"length and coding", "GET /a HTTP/1.1\r\nContent-Length: " + std::to_string(next.size()) +
                                  "\r\nTransfer-Encoding: chunked\r\n\r\n",
         true},
        {"chunked not last", "GET /a HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n", true},
        {"the name in another value", "GET /a HTTP/1.1\r\nX-Note: Content-Length: 10\r\n\r\n", false},
        {"equal lengths", "GET /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", false},
        {"odd-case chunked list", "GET /a HTTP/1.1\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs its own separator, since a refused request is the last frame one gives
        // and would silence the rows after it.
        Ostrel::Flumen::CHttpSeparator sep;
        std::vector<Frame> frames;
        // Feeding succeeds for refused rows too. The refusal shows only in the frames, so a caller
        // has to ask refusedFraming about each one.
        ASSERT_TRUE(HttpTest::feed(sep, row.message + next, frames));
        HttpTest::drain(sep, frames);
        if (row.refused) {
            // One frame means that the bytes of the next request, though already fed, were not
            // handed out as a request of their own.
            ASSERT_EQ(frames.size(), 1u);
            // The answer comes from the bytes of the frame alone, without the separator object
            // that cut it.
            EXPECT_TRUE(Ostrel::Flumen::CHttpSeparator::refusedFraming(
                reinterpret_cast<const uint8_t*>(frames[0].bytes.data()), static_cast<uint32_t>(frames[0].bytes.size())));
            continue;
        }
        ASSERT_EQ(frames.size(), 2u);
        // Comparing the bytes proves that the first body was measured exactly. Had "ab" been left
        // behind in the equal-lengths row, this frame would start with "abGET".
        EXPECT_EQ(frames[1].bytes, next);
        EXPECT_FALSE(Ostrel::Flumen::CHttpSeparator::refusedFraming(
            reinterpret_cast<const uint8_t*>(frames[0].bytes.data()), static_cast<uint32_t>(frames[0].bytes.size())));
    }
}

TEST(HttpBodyLength, PrivateSeparatorReadsContentLengthAndRefusesDoubt)
{
    const std::string next = "GET /second HTTP/1.1\r\nHost: a\r\n\r\n";
    // The frame count doubles as the verdict: 1 stands for refused, 2 for accepted. In the
    // X-Private-Length row no body follows the head, so taking that longer name for the private
    // one would eat "GET " from the next request. A request in chunked coding is refused here,
    // although CHttpSeparator accepts it.
    const struct {
        std::string message;
        size_t frames;
    } rows[] = {
        // A body by Content-Length alone is a body, not the next request.
        {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 2},
        {"POST /a HTTP/1.1\r\nPrivate-Length: 4\r\n\r\nabcd", 2},
        {"POST /a HTTP/1.1\r\nX-Private-Length: 4\r\n\r\n", 2},
        {"POST /a HTTP/1.1\r\nPrivate-Length: 0\r\nContent-Length: 4\r\n\r\nabcd", 1},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        Ostrel::Flumen::CHttpRtpSeparator sep;
        std::vector<Frame> frames;
        // The private separator gives one request per read before media.
        ASSERT_TRUE(HttpTest::feed(sep, row.message + next, frames));
        HttpTest::drain(sep, frames);
        ASSERT_EQ(frames.size(), row.frames);
        // Going through c_str() cuts the text at the first zero byte, so zeros behind a frame do
        // not count. The messages here are plain text and lose nothing by it.
        const std::string first(frames[0].bytes.c_str());
        // This refusedFraming takes a string, unlike the one of CHttpSeparator, and must say yes
        // in exactly the one-frame rows.
        EXPECT_EQ(Ostrel::Flumen::CPrivateSeparatorBase::refusedFraming(first), row.frames == 1);
        if (row.frames == 2) {
            EXPECT_EQ(std::string(frames[1].bytes.c_str()), next);
        }
    }
}

} // namespace
