#include "Debug/DebugCommandTable.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

int CDebugCommandTable::add(const Proc& proc, const char* name)
{
    if (name == nullptr || name[0] == '\0' || proc.empty()) {
        FLUMEN_LOG(logError, "[%p], registerCmd failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    if (!m_commands.emplace(name, proc).second) {
        FLUMEN_LOG(logError, "[%p], registerCmd failed, cmd:%s has register already \n", static_cast<void*>(this),
                   name);
        return -1;
    }
    return 0;
}

int CDebugCommandTable::remove(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        FLUMEN_LOG(logError, "[%p], unregisterCmd failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    if (m_commands.erase(name) == 0) {
        FLUMEN_LOG(logError, "[%p], unregisterCmd failed, cmd:%s has not register \n", static_cast<void*>(this),
                   name);
        return -1;
    }
    return 0;
}

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

} // namespace

bool CDebugCommandTable::run(const char* line)
{
    char text[maxLineLength + 1] = {};
    if (line != nullptr) {
        std::strncpy(text, line, maxLineLength);
    }

    std::string word;
    char argStorage[maxArgs][maxArgLength + 1];
    char* argv[maxArgs] = {};
    int argc = 0;
    bool haveWord = false;
    for (size_t pos = 0; text[pos] != '\0';) {
        while (isSeparator(text[pos])) {
            ++pos;
        }
        if (text[pos] == '\0') {
            break;
        }
        const size_t start = pos;
        while (text[pos] != '\0' && !isSeparator(text[pos])) {
            ++pos;
        }
        const size_t length = pos - start;
        if (!haveWord) {
            word.assign(text + start, length);
            haveWord = true;
            continue;
        }
        if (argc == maxArgs) {
            FLUMEN_LOG(logError, "[%p], argc:%d overflow %d", static_cast<void*>(this), argc + 1, maxArgs);
            break;
        }
        const size_t kept = length < maxArgLength ? length : maxArgLength;
        std::memcpy(argStorage[argc], text + start, kept);
        argStorage[argc][kept] = '\0';
        argv[argc] = argStorage[argc];
        ++argc;
    }

    Fundus::CGuard guard(m_mutex);
    auto found = m_commands.find(word);
    if (found == m_commands.end()) {
        FLUMEN_LOG(logError, "[%p], unknow cmd:%s \n", static_cast<void*>(this), redactForLog(word).c_str());
        return false;
    }
    found->second(argc, argv);
    return true;
}

} // namespace Ostrel::Flumen
