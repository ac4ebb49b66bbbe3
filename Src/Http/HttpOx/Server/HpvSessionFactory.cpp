#include "Http/HttpOx/Server/HpvSessionFactory.h"

#include <atomic>

namespace Ostrel::Flumen {

namespace {
std::atomic<HttpOxSessionFactory> g_factory{nullptr};
}

// Replaced by the session files' definition once they are built in.
__attribute__((weak)) IHttpOxManagedSession* createHttpOxSession(IHttpOxSessionManager&)
{
    return nullptr;
}

void setHttpOxSessionFactory(HttpOxSessionFactory factory) { g_factory.store(factory); }

IHttpOxManagedSession* makeHttpOxSession(IHttpOxSessionManager& manager)
{
    const HttpOxSessionFactory factory = g_factory.load();
    return factory != nullptr ? factory(manager) : createHttpOxSession(manager);
}

} // namespace Ostrel::Flumen
