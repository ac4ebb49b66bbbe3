#include "Fundus/Time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace Fundus {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian),
// valid for any year; avoids timegm's dependence on time_t range and errno.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int64_t fieldsToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // Months outside 1-12 carry into the year first.
    int64_t m = month - 1;
    int64_t y = year + (m >= 0 ? m / 12 : (m - 11) / 12);
    m = m - (y - year) * 12;
    const int64_t days = daysFromCivil(y, m + 1, 1) + (day - 1);
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

void secondsToFields(int64_t seconds, CTime& time)
{
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    civilFromDays(days, time.year, time.month, time.day);
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest % 3600 / 60);
    time.second = static_cast<int>(rest % 60);
    time.weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
}

uint64_t clockNanos(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

} // namespace

CTime::CTime(int y, int mo, int d, int h, int mi, int s)
    : year(y), month(mo), day(d), hour(h), minute(mi), second(s)
{
    int64_t days = fieldsToSeconds(y, mo, d, 0, 0, 0) / 86400;
    weekday = static_cast<int>(((days % 7) + 11) % 7);
}

CTime::CTime(uint64_t seconds)
{
    secondsToFields(static_cast<int64_t>(seconds), *this);
}

uint64_t CTime::makeTime() const
{
    int64_t seconds = fieldsToSeconds(year, month, day, hour, minute, second);
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

std::string CTime::format(const char* pattern) const
{
    struct Token {
        const char* text;
        int width;
        int CTime::*field;
    };
    static const Token tokens[] = {
        {"yyyy", 4, &CTime::year}, {"MM", 2, &CTime::month}, {"dd", 2, &CTime::day},
        {"HH", 2, &CTime::hour},   {"mm", 2, &CTime::minute}, {"ss", 2, &CTime::second},
    };
    std::string out;
    if (!pattern)
        return out;
    for (const char* p = pattern; *p;) {
        const Token* match = nullptr;
        for (const Token& token : tokens) {
            if (std::strncmp(p, token.text, std::strlen(token.text)) == 0) {
                match = &token;
                break;
            }
        }
        if (!match) {
            out += *p++;
            continue;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", match->width, this->*(match->field));
        out += number;
        p += std::strlen(match->text);
    }
    return out;
}

CTime CTime::operator+(int64_t seconds) const
{
    CTime result;
    secondsToFields(fieldsToSeconds(year, month, day, hour, minute, second) + seconds, result);
    return result;
}

CTime CTime::operator-(int64_t seconds) const
{
    return *this + (-seconds);
}

CTime& CTime::operator+=(int64_t seconds)
{
    *this = *this + seconds;
    return *this;
}

CTime& CTime::operator-=(int64_t seconds)
{
    *this = *this + (-seconds);
    return *this;
}

int64_t CTime::operator-(const CTime& other) const
{
    return fieldsToSeconds(year, month, day, hour, minute, second) -
           fieldsToSeconds(other.year, other.month, other.day, other.hour, other.minute, other.second);
}

CTime CTime::getCurrentTime()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    CTime result(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return result;
}

uint64_t CTime::getCurrentUTCtime()
{
    return static_cast<uint64_t>(time(nullptr));
}

uint64_t CTime::getCurrentMilliSecond()
{
    return clockNanos(CLOCK_MONOTONIC) / 1000000ULL;
}

uint64_t CTime::getCurrentMicroSecond()
{
    return clockNanos(CLOCK_MONOTONIC) / 1000ULL;
}

uint64_t CTime::getRealMilliSecond()
{
    return clockNanos(CLOCK_REALTIME) / 1000000ULL;
}

uint64_t CTime::getRealMicroSecond()
{
    return clockNanos(CLOCK_REALTIME) / 1000ULL;
}

int CTime::getTimeZone()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff already includes daylight saving; report the standard offset.
    long east = local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0);
    return static_cast<int>(-east);
}

int CTime::getDst()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_isdst > 0 ? 1 : 0;
}

uint64_t CTime::convertTZtoUTC(const char* text)
{
    if (!text)
        return 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    return CTime(y, mo, d, h, mi, s).makeTime();
}

} // namespace Fundus
