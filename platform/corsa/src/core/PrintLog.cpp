#include "Corsa/PrintLog.h"

#include "Fundus/Error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Corsa {

namespace {

std::atomic<bool> gConsole{true};
std::atomic<bool> gFundusPrint{false};
std::atomic<int> gLevel{logInfo};

const char* levelName(int level)
{
    switch (level) {
    case logConsole: return "C";
    case logDebug: return "D";
    case logInfo: return "I";
    case logWarn: return "W";
    case logError: return "E";
    default: return "?";
    }
}

// Paths are long and say little beyond the file name.
const char* baseName(const char* file)
{
    if (!file)
        return "?";
    const char* slash = std::strrchr(file, '/');
    const char* back = std::strrchr(file, '\\');
    const char* last = slash > back ? slash : back;
    return last ? last + 1 : file;
}

constexpr size_t lineCapacity = 4096;

// The object-address prefix most call sites begin their text with; an
// operator's console has no use for it.
constexpr char objectPrefix[] = "[%p], ";
constexpr size_t objectPrefixLength = sizeof(objectPrefix) - 1;

} // namespace

CPrintLog::CPrintLog(const char* file, int line, const char* func, int level, const char* fmt, ...)
{
    if (!enabled(level) || !fmt)
        return;

    // At the debug threshold a line says who logged it and for which object
    // (the function's signature, the object's address), to be followed
    // through the debug lines; otherwise the file and line say where.
    // A console dump (level 0, asked for through the debug point) is the
    // developer's too.
    const bool developer = level == logConsole || namesObjects();
    char stamp[Fundus::logStampLength + 2] = "";
    if (level >= logWarn && Fundus::formatLogStamp(stamp, Fundus::logStampLength + 1) > 0)
        std::strcat(stamp, " ");
    char text[lineCapacity];
    int used = developer ? std::snprintf(text, sizeof(text), "%s %s%s:%d %s: ", levelName(level), stamp,
                                         baseName(file), line, func ? func : "?")
                         : std::snprintf(text, sizeof(text), "%s %s%s:%d: ", levelName(level), stamp,
                                         baseName(file), line);
    if (used < 0)
        return;
    size_t pos = static_cast<size_t>(used) < sizeof(text) ? static_cast<size_t>(used) : sizeof(text) - 1;

    va_list args;
    va_start(args, fmt);
    if (const char* rest = developer ? nullptr : pastObjectPrefix(fmt)) {
        (void)va_arg(args, void*);
        fmt = rest;
    }
    const int body = std::vsnprintf(text + pos, sizeof(text) - pos, fmt, args);
    va_end(args);
    if (body > 0)
        pos += static_cast<size_t>(body) < sizeof(text) - pos ? static_cast<size_t>(body) : sizeof(text) - pos - 1;

    // Callers end their texts with "\n"; a cut or forgetful one still gets a line of its own.
    if (pos == 0 || text[pos - 1] != '\n') {
        if (pos >= sizeof(text) - 1)
            pos = sizeof(text) - 2;
        text[pos++] = '\n';
        text[pos] = '\0';
    }

    if (gConsole.load(std::memory_order_relaxed)) {
        std::fwrite(text, 1, pos, stderr);
        std::fflush(stderr);
    }
    if (gFundusPrint.load(std::memory_order_relaxed))
        Fundus::writeErrorOutput(text);
}

void CPrintLog::setConsoleLog(bool on) { gConsole.store(on); }
bool CPrintLog::getConsoleLog() { return gConsole.load(); }
void CPrintLog::setLevel(int level) { gLevel.store(level); }
int CPrintLog::getLevel() { return gLevel.load(); }
void CPrintLog::enableFundusPrint(bool on) { gFundusPrint.store(on); }
bool CPrintLog::fundusPrintEnabled() { return gFundusPrint.load(); }

bool CPrintLog::namesObjects() { return gLevel.load(std::memory_order_relaxed) <= logDebug; }

const char* CPrintLog::pastObjectPrefix(const char* fmt)
{
    if (!fmt || std::strncmp(fmt, objectPrefix, objectPrefixLength) != 0)
        return nullptr;
    fmt += objectPrefixLength;
    while (*fmt == ' ')
        ++fmt;
    return fmt;
}

bool CPrintLog::enabled(int level)
{
    if (!gConsole.load(std::memory_order_relaxed) && !gFundusPrint.load(std::memory_order_relaxed))
        return false;
    return level == logConsole || level >= gLevel.load(std::memory_order_relaxed);
}

bool can_log_error(int& counter)
{
    constexpr int every = 100;
    const bool log = counter % every == 0;
    counter = counter >= every - 1 ? 0 : counter + 1;
    return log;
}

} // namespace Corsa
