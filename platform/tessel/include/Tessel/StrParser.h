#pragma once

#include <cstddef>
#include <cstdint>

namespace Tessel {

// A cursor over a text that it does not own (the text must outlive the
// parser). Nothing ever reads past the given length; copies into caller
// buffers are always NUL-terminated and never exceed the given size.
class CStrParser {
public:
    CStrParser();
    // len < 0: the text is NUL-terminated.
    explicit CStrParser(const char* text, int len = -1);

    void Attach(const char* text, int len = -1);
    void ResetAll();

    // Offset of the next match from the start of the whole text, the cursor
    // on its first character; < 0 with the cursor kept when there is none.
    int LocateString(const char* s);
    int LocateStringCase(const char* s);       // letter case ignored
    int LocateStringInLineCase(const char* s); // case ignored, current line only
    int LocateOffset(int offset);              // 0, or -1 outside the text

    int GetCurOffset() const { return m_pos; }
    char GetCurChar() const { return m_pos < m_len ? m_text[m_pos] : '\0'; }
    // The text from the cursor on, and its length.
    const char* GetString() const { return m_text ? m_text + m_pos : ""; }
    int GetStringLen() const { return m_len - m_pos; }

    // Steps over n characters (fewer at the end), copying them into buf
    // when given: the number stepped over.
    int ConsumeLength(int n, char* buf = nullptr, int size = 0);
    // Reads up to (not including) the first character of delims or the end,
    // at most size - 1 characters: their count, < 0 at the end of the text.
    int ConsumeSentence(const char* delims, char* buf, int size);

    // 1 with the cursor on the character found, 0 with the cursor kept.
    int ConsumeUntil(char c);
    int ConsumeUntilDigit();
    int ConsumeUntilInLine(char c);
    // 1 with the cursor on the first character of the next line, else 0.
    int ConsumeUntilNextLine();

    int ConsumeWhitespace();       // spaces, tabs and line ends: count
    int ConsumeWhitespaceInLine(); // spaces and tabs only: count
    // One word (up to a blank or line end), at most size - 1 characters
    // copied (the rest of a longer word is stepped over): the count copied,
    // < 0 when no word starts at the cursor.
    int ConsumeWord(char* buf, int size);
    // 0 and steps over c when it is the next character, else -1.
    int Expect(char c);

    // Decimal numbers at the cursor; on failure the result is 0, the cursor
    // is kept and GetStatus() is non-zero until the next read.
    int32_t ConsumeInt32();
    uint32_t ConsumeUint32();
    uint16_t ConsumeUint16();
    double ConsumeDouble();
    int GetStatus() const { return m_status; }

    // The address families ConsumeIpAddr reports (the URL's IP type).
    enum IpFamily : int { familyIpv4 = 4, familyIpv6 = 6 };
    // An IPv4 address (familyIpv4), an IPv6 address with or without brackets
    // (familyIpv6, copied without them) or a host name (familyIpv4, resolved
    // by the socket address later): the count copied, < 0 when none.
    int ConsumeIpAddr(char* buf, int size, int* family);

private:
    int locate(const char* s, bool ignoreCase, bool inLine);
    bool readUnsigned(uint64_t limit, uint64_t* value, int* used) const;

    const char* m_text;
    int m_len;
    int m_pos;
    int m_status;
};

} // namespace Tessel
