// Header collection from received messages and header edits on built ones.
#include "Rtsp/RtspParser.h"

#include "FlumenLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr int maxEntriesPerName = 5;

// Replaces removeCount bytes at pos by insert, keeping the terminating zero;
// false (nothing changed) when the result would not fit the buffer.
bool splice(char* message, size_t& len, size_t pos, size_t removeCount, const std::string& insert)
{
    size_t newLen = len - removeCount + insert.size();
    if (newLen >= rtspMessageBufferSize)
        return false;
    std::memmove(message + pos + insert.size(), message + pos + removeCount, len - pos - removeCount + 1);
    std::memcpy(message + pos, insert.data(), insert.size());
    if (newLen < len)
        std::memset(message + newLen + 1, 0, len - newLen);
    len = newLen;
    return true;
}

const char* findLast(const char* text, const char* key)
{
    const char* last = nullptr;
    for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key))
        last = p;
    return last;
}

} // namespace

void CRtspParser::collect_head_field(const char* message, RtspHeaderFields& list)
{
    if (!message)
        return;
    const char* end = std::strstr(message, "\r\n\r\n");
    if (!end)
        return;
    std::vector<std::string> lines;
    for (const char* p = message; p <= end;) {
        const char* eol = std::strstr(p, "\r\n");
        if (!eol || eol > end)
            eol = end;
        lines.emplace_back(p, static_cast<size_t>(eol - p));
        p = eol + 2;
    }
    for (size_t i = lines.size(); i-- > 1;) {
        const std::string& line = lines[i];
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        RtspHeaderField field{line.substr(0, colon), line.substr(colon + 1), ' '};
        int sameName = 0;
        bool done = false;
        for (RtspHeaderField& entry : list) {
            if (entry.name != field.name)
                continue;
            if (entry.value == field.value) {
                done = true;
                break;
            }
            if (++sameName == maxEntriesPerName) {
                entry.value = field.value;
                entry.mode = field.mode;
                done = true;
                break;
            }
        }
        if (!done)
            list.push_back(field);
    }
}

char* CRtspParser::modify_head_field(char* message, const RtspHeaderFields& list)
{
    if (!message || list.empty())
        return message;
    size_t len = strnlen(message, rtspMessageBufferSize - 1);
    message[len] = '\0';
    for (const RtspHeaderField& field : list) {
        std::string key = field.name + ":";
        char* at = std::strstr(message, key.c_str());
        bool fits = true;
        if (at) {
            char* eol = std::strstr(at, "\r\n");
            if (!eol)
                break;
            size_t keyEnd = static_cast<size_t>(at - message) + key.size();
            size_t lineEnd = static_cast<size_t>(eol - message);
            switch (field.mode) {
            case 'r':
                fits = splice(message, len, keyEnd, lineEnd - keyEnd, " " + field.value);
                break;
            case 'p':
                fits = splice(message, len, keyEnd, 0,
                              message[keyEnd] == ' ' ? " " + field.value : " " + field.value + " ");
                break;
            case 'a':
                fits = splice(message, len, lineEnd, 0,
                              lineEnd > 0 && message[lineEnd - 1] == ' ' ? field.value : " " + field.value);
                break;
            case 'l': {
                const char* last = findLast(message, key.c_str());
                const char* lastEol = last ? std::strstr(last, "\r\n") : nullptr;
                if (lastEol)
                    fits = splice(message, len, static_cast<size_t>(lastEol - message), 0,
                                  "\r\n" + field.name + ": " + field.value);
                break;
            }
            default:
                break;
            }
        } else {
            char* blank = std::strstr(message, "\r\n\r\n");
            if (!blank) {
                FLUMEN_LOG(logError, "[%p], invalid head info \n", this);
                continue;
            }
            fits = splice(message, len, static_cast<size_t>(blank - message) + 2, 0,
                          field.name + ": " + field.value + "\r\n");
        }
        if (!fits)
            FLUMEN_LOG(logWarn, "[%p], header edit %s skipped, message would pass %zu bytes\n", this,
                       field.name.c_str(), rtspMessageBufferSize);
    }
    return message;
}

CRtspTextComposer::CRtspTextComposer() : m_work{}, m_used(0) {}

void CRtspTextComposer::add(const char* format, ...)
{
    size_t room = rtspMessageBufferSize - m_used;
    if (room <= 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(m_work + m_used, room, format, args);
    va_end(args);
    if (n < 0)
        return;
    m_used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

void CRtspTextComposer::addRaw(const char* text, size_t n)
{
    size_t room = rtspMessageBufferSize - 1 - m_used;
    if (n > room)
        n = room;
    std::memcpy(m_work + m_used, text, n);
    m_used += n;
    m_work[m_used] = '\0';
}

char* CRtspTextComposer::release() const
{
    char* out = new char[rtspMessageBufferSize]();
    std::memcpy(out, m_work, m_used);
    return out;
}

} // namespace Ostrel::Flumen
