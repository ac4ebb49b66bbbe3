#pragma once

#include "FlumenLog.h"

#include <new>

namespace Ostrel::Flumen {

// The component object of a client whose work is done by an engine (the
// HLS pull client, the private HTTP client): it makes the engine, checks
// that it is there before each call, and on close hands it over once to its
// own teardown. The engine lives on after close until that teardown on the
// reactor is over, so the facade never deletes it.
//
// Engine offers markClosed() (false when closed already) and close().
template <class Engine, class Face>
class TEngineFacade : public Face {
protected:
    // name: the facade's name in the log lines; missing: what the line of
    // a call without an engine says.
    TEngineFacade(const char* name, const char* missing)
        : m_impl(new (std::nothrow) Engine()), m_name(name), m_missing(missing)
    {
        if (!m_impl)
            FLUMEN_LOG(logError, "[%p], new %sImpl fail\n", self(), m_name);
    }

    void* self() { return static_cast<void*>(this); }

    bool engine()
    {
        if (m_impl)
            return true;
        FLUMEN_LOG(logError, "[%p], %s\n", self(), m_missing);
        return false;
    }

    // The host's close: the engine's teardown starts, once. -1 without an
    // engine or when closed already.
    int closeOnce()
    {
        if (!engine())
            return -1;
        if (!m_impl->markClosed()) {
            FLUMEN_LOG(logInfo, "[%p], %s has been closed already. \n", self(), m_name);
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], %s::close called!!!\n", self(), m_name);
        Engine* impl = m_impl;
        m_impl = nullptr;
        impl->close();
        return 0;
    }

    // The same without the lines, for a facade released without close.
    void closeEngine()
    {
        Engine* impl = m_impl;
        m_impl = nullptr;
        if (impl && impl->markClosed())
            impl->close();
    }

    Engine* m_impl;

private:
    const char* m_name;
    const char* m_missing;
};

} // namespace Ostrel::Flumen
