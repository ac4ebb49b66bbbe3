#include "Flumen/Config/JsonText.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace Ostrel::Flumen::JsonRead {

namespace {

// Head room between our nesting cap and the library's own stack limit: the
// library counts each value read, the innermost scalar too.
constexpr int libraryStackMargin = 16;

// Whether no array or object in text lies deeper than maxDepth, counting as
// the JSON library reads: brackets inside strings and comments do not count.
// Malformed text may pass; the library then refuses it.
bool nestsWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n' && text[i] != '\r')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos)
                return true;
            i = end + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

bool parseText(std::string_view text, Json::Value& out, std::string* errors, const JsonLimits& limits) noexcept
{
    std::string why;
    try {
        if (text.size() > limits.maxBytes) {
            why = "text longer than ";
            why += std::to_string(limits.maxBytes);
            why += " bytes";
        } else if (!nestsWithin(text, limits.maxDepth)) {
            why = "nested deeper than ";
            why += std::to_string(limits.maxDepth);
        } else {
            Json::CharReaderBuilder builder;
            builder["collectComments"] = false;
            builder["stackLimit"] = limits.maxDepth + libraryStackMargin;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            if (reader->parse(text.data(), text.data() + text.size(), &out, &why))
                return true;
        }
    } catch (const std::exception& e) {
        // Still possible: out of memory on a large document.
        why = e.what();
    } catch (...) {
        why = "unreadable";
    }
    out = Json::Value();
    if (errors != nullptr) {
        try {
            *errors = why;
        } catch (...) {
        }
    }
    return false;
}

} // namespace Ostrel::Flumen::JsonRead
