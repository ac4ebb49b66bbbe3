#include "AuthCenter/AuthParams.h"

#include <cctype>

namespace Ostrel::Flumen {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isTokenChar(char c)
{
    return c > 0x20 && c < 0x7f && c != ',' && c != '=' && c != '"' && c != ';';
}

void skipBlanks(std::string_view text, size_t& at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
}

// A quoted string from the opening quote at text[at]; at ends after the
// closing quote (or at the end of a string that never closes).
std::string readQuoted(std::string_view text, size_t& at)
{
    std::string out;
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '\\' && at + 1 < text.size()) {
            out.push_back(text[++at]);
        } else if (c == '"') {
            ++at;
            return out;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A bare value: up to the next comma, trailing blanks removed.
std::string readBare(std::string_view text, size_t& at)
{
    size_t start = at;
    while (at < text.size() && text[at] != ',')
        ++at;
    size_t end = at;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

// Where the parameters start: after the scheme word when the text begins
// with a word that is not itself a parameter name.
size_t paramsStart(std::string_view text)
{
    size_t at = 0;
    skipBlanks(text, at);
    size_t word = at;
    while (at < text.size() && isTokenChar(text[at]))
        ++at;
    size_t after = at;
    skipBlanks(text, at);
    if (at < text.size() && text[at] == '=')
        return word;  // no scheme word: the text starts with a parameter
    return after;
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool containsNoCase(std::string_view text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

std::string authScheme(std::string_view text)
{
    size_t start = paramsStart(text);
    size_t at = 0;
    skipBlanks(text, at);
    if (start <= at)
        return {};
    return std::string(text.substr(at, start - at));
}

bool readAuthParam(std::string_view text, std::string_view name, std::string& value)
{
    size_t at = paramsStart(text);
    while (at < text.size()) {
        skipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        size_t nameStart = at;
        while (at < text.size() && isTokenChar(text[at]))
            ++at;
        std::string_view found = text.substr(nameStart, at - nameStart);
        skipBlanks(text, at);
        if (found.empty() || at >= text.size() || text[at] != '=') {
            // Not a parameter (stray text): skip to the next comma.
            if (found.empty() && at < text.size() && text[at] != ',')
                ++at;
            while (at < text.size() && text[at] != ',')
                ++at;
            continue;
        }
        ++at;
        skipBlanks(text, at);
        std::string read = (at < text.size() && text[at] == '"') ? readQuoted(text, at) : readBare(text, at);
        if (equalsNoCase(found, name)) {
            value = std::move(read);
            return true;
        }
        // Whatever follows a quoted value up to the comma is not a parameter.
        while (at < text.size() && text[at] != ',')
            ++at;
    }
    return false;
}

} // namespace Ostrel::Flumen
