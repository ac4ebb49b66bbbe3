#include "Util/SessionStateLogMask.h"

#include <cctype>

namespace Ostrel::Flumen {

namespace {

std::string lower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(const std::string& text, const char* suffix)
{
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// Query keys whose values are secrets.
bool isSecretKey(const std::string& key)
{
    static const char* const exact[] = {"token",  "authbasic", "auth",   "authorization", "password", "passwd",
                                        "pwd",    "pass",      "secret", "key",           "sign",     "signature",
                                        "encryptkey", "sessionkey"};
    std::string k = lower(key);
    for (const char* name : exact) {
        if (k == name)
            return true;
    }
    return endsWith(k, "token") || endsWith(k, "password") || endsWith(k, "secret");
}

bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

bool endsValue(char c) { return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '"'; }

} // namespace

std::string maskUrlForLog(const std::string& url)
{
    std::string text = url;
    // User info between "://" and the host.
    size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        size_t hostStart = scheme + 3;
        size_t hostEnd = text.find_first_of("/?#", hostStart);
        size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
        if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
            text.erase(hostStart, at + 1 - hostStart);
    }
    // key=value pairs anywhere in the path or query.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        if (eq == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        size_t keyStart = eq;
        while (keyStart > i && isKeyChar(text[keyStart - 1]))
            --keyStart;
        std::string key = text.substr(keyStart, eq - keyStart);
        out.append(text, i, eq + 1 - i);
        size_t valueEnd = eq + 1;
        while (valueEnd < text.size() && !endsValue(text[valueEnd]))
            ++valueEnd;
        if (!key.empty() && isSecretKey(key)) {
            if (valueEnd > eq + 1)
                out += "***";
            i = valueEnd;
        } else {
            i = eq + 1;
        }
    }
    return out;
}

std::string reportTextForLog(const Json::Value& report)
{
    Json::Value copy(report);
    if (copy.isObject() && copy.isMember("log") && copy["log"].isObject() &&
        copy["log"].isMember("MediaProtocolInfo") && copy["log"]["MediaProtocolInfo"].isObject()) {
        Json::Value& protocols = copy["log"]["MediaProtocolInfo"];
        for (const std::string& name : protocols.getMemberNames()) {
            Json::Value& entry = protocols[name];
            if (entry.isObject() && entry.isMember("url") && entry["url"].isString())
                entry["url"] = maskUrlForLog(entry["url"].asString());
        }
    }
    return copy.toStyledString();
}

} // namespace Ostrel::Flumen
