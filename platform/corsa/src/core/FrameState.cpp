#include "Corsa/FrameState.h"

#include "Component/FactoryRegistration.h"
#include "Fundus/Error.h"
#include "Fundus/Mutex.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

namespace Corsa {
namespace {

constexpr size_t thresholdCount = 8;
// Longer texts are refused rather than copied (a folder path or eight numbers).
constexpr size_t maxTextLength = 4096;
constexpr size_t maxThresholdDigits = 9;

// One record for the process: the console and every stream source see the
// same switch whichever object they hold.
struct FrameStateSettings {
    Fundus::CMutex mutex;
    bool statisticsOn = true;
    std::string outputFolder;  // empty: nothing to write
    std::array<uint32_t, thresholdCount> thresholds{};
};

FrameStateSettings& settings()
{
    static FrameStateSettings* record = new FrameStateSettings;  // outlives every exit-time caller
    return *record;
}

bool boundedText(const void* argument, std::string& out)
{
    if (!argument)
        return false;
    const char* text = static_cast<const char*>(argument);
    const size_t n = strnlen(text, maxTextLength + 1);
    if (n == 0 || n > maxTextLength)
        return false;
    out.assign(text, n);
    return true;
}

bool parseThresholds(const std::string& text, std::array<uint32_t, thresholdCount>& out)
{
    size_t field = 0;
    size_t digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '|') {
            if (digits == 0 || field >= thresholdCount)
                return false;
            out[field++] = value;
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || ++digits > maxThresholdDigits)
            return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return field == thresholdCount;
}

class CFrameState final : public IFrameState {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFrameState", 1, 0, 0, "", __DATE__); }

    bool setConfig(uint32_t command, const void* argument) override
    {
        FrameStateSettings& s = settings();
        switch (command) {
        case commandStatistics: {
            if (!argument)
                return false;
            const bool on = *static_cast<const int*>(argument) != 0;
            Fundus::CGuard guard(s.mutex);
            s.statisticsOn = on;
            return true;
        }
        case commandOutputFolder: {
            std::string folder;
            if (!boundedText(argument, folder))
                return false;
            Fundus::CGuard guard(s.mutex);
            s.outputFolder = folder == "//" ? std::string() : folder;
            return true;
        }
        case commandThresholds: {
            std::string text;
            std::array<uint32_t, thresholdCount> values{};
            if (!boundedText(argument, text) || !parseThresholds(text, values))
                return false;
            Fundus::CGuard guard(s.mutex);
            s.thresholds = values;
            return true;
        }
        default:
            return false;
        }
    }

    bool queryState() override
    {
        FrameStateSettings& s = settings();
        Fundus::CGuard guard(s.mutex);
        return s.statisticsOn;
    }
};

class CFrameStateFactory final : public IFrameState::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return create(0); }
    Component::IUnknown* create(int) override { return new (std::nothrow) CFrameState; }
};

}  // namespace

const char* IFrameState::IFactory::iid()
{
    return "Corsa::FrameState";
}

IFrameState::~IFrameState() = default;

bool IFrameState::setConfig(uint32_t, const void*)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IFrameState::queryState()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

void initCorsaFrameStateComponent()
{
    static CFrameStateFactory factory;
    Component::registerFactoryOnce(factory, IFrameState::IFactory::iid());
}

}  // namespace Corsa
