/*
 * Exercises a parser that walks one cursor over a text. Locate calls move the cursor on success
 * and keep it on failure, and consume calls copy or convert what stands at the cursor and advance
 * it, so the checks in a test depend on their order. Number readers return the value and leave the
 * outcome in GetStatus, where 0 means success.
 */
#include "Tessel/StrParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Tessel::CStrParser;

TEST(StrParser, LocateMovesCursorOrKeepsIt)
{
    const char* text = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nAuthorization: Digest x\r\n";
    CStrParser p(text);
    // The status line has 15 characters plus CR and LF, so the next header starts at offset 17.
    EXPECT_EQ(p.LocateString("CSeq"), 17);
    EXPECT_EQ(p.GetCurOffset(), 17);
    EXPECT_EQ(p.GetCurChar(), 'C');
    EXPECT_LT(p.LocateString("cseq"), 0); // case matters here
    EXPECT_EQ(p.GetCurOffset(), 17);
    // Offsets count from the start of the text, not from the cursor: 17 plus the 9 characters of
    // the CSeq line gives 26.
    EXPECT_EQ(p.LocateStringCase("AUTHORIZATION:"), 26);
    EXPECT_LT(p.LocateString("RTSP"), 0); // searches from the cursor only
    p.ResetAll();
    EXPECT_EQ(p.LocateString("RTSP"), 0);
    // In-line search stops at the end of the current line.
    p.ResetAll();
    EXPECT_LT(p.LocateStringInLineCase("cseq"), 0);
    EXPECT_EQ(p.GetCurOffset(), 0);
    EXPECT_EQ(p.LocateStringInLineCase("200 ok"), 9);
    EXPECT_EQ(p.LocateOffset(4), 0);
    EXPECT_EQ(p.GetCurChar(), '/');
    EXPECT_LT(p.LocateOffset(1000), 0);
    EXPECT_LT(p.LocateOffset(-1), 0);
    EXPECT_STREQ(p.GetString(), text + 4);
    EXPECT_EQ(p.GetStringLen(), static_cast<int>(std::strlen(text)) - 4);
}

TEST(StrParser, ConsumersStayInsideTextAndBuffers)
{
    // Length-bounded text that is not NUL-terminated at its end.
    const char raw[] = {'a', 'b', ' ', 'c', 'd', 'X'};
    CStrParser p(raw, 5);
    char buf[8];
    EXPECT_EQ(p.ConsumeWord(buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(p.ConsumeWhitespace(), 1);
    // Three of the five characters are used up, so a request for 100 yields the remaining 2.
    EXPECT_EQ(p.ConsumeLength(100, buf, sizeof(buf)), 2); // never past the end
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(p.GetCurChar(), '\0');
    EXPECT_LT(p.ConsumeWord(buf, sizeof(buf)), 0);
    EXPECT_LT(p.ConsumeSentence(";", buf, sizeof(buf)), 0);

    CStrParser q("name:value;rest\r\nnext");
    char small[4];
    EXPECT_EQ(q.ConsumeSentence(":", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "name");
    EXPECT_EQ(q.Expect(':'), 0);
    EXPECT_EQ(q.Expect(':'), -1);
    // Four bytes hold three characters and the terminator, so "value" arrives as "val" and the
    // result is the copied count, 3.
    EXPECT_EQ(q.ConsumeSentence(";\r\n", small, sizeof(small)), 3); // cut to the buffer
    EXPECT_STREQ(small, "val");
    EXPECT_EQ(q.ConsumeUntil(';'), 1);
    EXPECT_EQ(q.GetCurChar(), ';');
    // The result is 1 when the character is found and 0 when it is not; a miss leaves the cursor
    // alone.
    EXPECT_EQ(q.ConsumeUntil('#'), 0);
    EXPECT_EQ(q.GetCurChar(), ';');
    EXPECT_EQ(q.ConsumeUntilInLine('n'), 0); // 'n' only on the next line
    EXPECT_EQ(q.ConsumeUntilNextLine(), 1);
    EXPECT_EQ(q.GetCurChar(), 'n');
    EXPECT_EQ(q.ConsumeUntilNextLine(), 0);

    char word[6];
    CStrParser w("  \tDigest realm");
    EXPECT_EQ(w.ConsumeWhitespaceInLine(), 3);
    // Six bytes hold five characters, yet the cursor passes the whole word: the dropped t is not
    // left for the next read.
    EXPECT_EQ(w.ConsumeWord(word, sizeof(word)), 5); // a longer word is cut
    EXPECT_STREQ(word, "Diges");
    EXPECT_EQ(w.GetCurChar(), ' ');
}

TEST(StrParser, NumberReadersSetStatus)
{
    struct Case {
        const char* text;
        int64_t int32;
        int int32Status;
        uint64_t uint16;
        int uint16Status;
    } cases[] = {
        {"42x", 42, 0, 42, 0},
        {"-17", -17, 0, 0, -1},
        {"2147483647", 2147483647, 0, 0, -1},
        {"2147483648", 0, -1, 0, -1},
        {"-2147483648", -2147483648LL, 0, 0, -1},
        {"65535", 65535, 0, 65535, 0},
        {"abc", 0, -1, 0, -1},
        {"", 0, -1, 0, -1},
    };
    for (auto& c : cases) {
        CStrParser p(c.text);
        EXPECT_EQ(p.ConsumeInt32(), c.int32) << c.text;
        EXPECT_EQ(p.GetStatus(), c.int32Status) << c.text;
        p.ResetAll();
        EXPECT_EQ(p.ConsumeUint16(), c.uint16) << c.text;
        EXPECT_EQ(p.GetStatus(), c.uint16Status) << c.text;
    }
    CStrParser u("4294967295 4294967296");
    EXPECT_EQ(u.ConsumeUint32(), 4294967295u);
    EXPECT_EQ(u.GetStatus(), 0);
    u.ConsumeWhitespace();
    // One above the 32-bit maximum. A returned 0 could also be a parsed value, so only the status
    // tells the failure.
    EXPECT_EQ(u.ConsumeUint32(), 0u);
    EXPECT_NE(u.GetStatus(), 0);
    EXPECT_EQ(u.GetCurChar(), '4'); // cursor kept after a failure

    CStrParser d("29.97fps");
    EXPECT_DOUBLE_EQ(d.ConsumeDouble(), 29.97);
    EXPECT_EQ(d.GetStatus(), 0);
    EXPECT_EQ(d.GetCurChar(), 'f');
    EXPECT_EQ(d.ConsumeDouble(), 0.0);
    EXPECT_NE(d.GetStatus(), 0);
}

TEST(StrParser, IpAddressForms)
{
    struct Case {
        const char* text;
        // Length of the address without brackets: "[2001:db8::1]" has 13 characters and gives 11,
        // while next shows the cursor beyond the closing bracket. A failure gives -1, an empty
        // buffer and a cursor still at the start. A host name reports family 4.
        int result;
        const char* ip;
        int family;
        char next;
    } cases[] = {
        {"10.0.0.5:1936/live", 8, "10.0.0.5", 4, ':'},
        {"[2001:db8::1]:554/x", 11, "2001:db8::1", 6, ':'},
        {"fe80::2", 7, "fe80::2", 6, '\0'},
        {"camera.local:80", 12, "camera.local", 4, ':'},
        {"[not-v6]:1", -1, "", 0, '['},
        {":80", -1, "", 0, ':'},
        {"999.1.1.1", -1, "", 0, '9'},
    };
    for (auto& c : cases) {
        CStrParser p(c.text);
        char buf[256];
        int family = 0;
        EXPECT_EQ(p.ConsumeIpAddr(buf, sizeof(buf), &family), c.result) << c.text;
        EXPECT_STREQ(buf, c.ip) << c.text;
        EXPECT_EQ(family, c.family) << c.text;
        EXPECT_EQ(p.GetCurChar(), c.next) << c.text;
    }
    CStrParser p("192.168.100.200");
    char tiny[8];
    int family = 0;
    EXPECT_LT(p.ConsumeIpAddr(tiny, sizeof(tiny), &family), 0); // does not fit
}
