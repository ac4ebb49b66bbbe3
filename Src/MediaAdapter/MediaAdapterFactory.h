#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <map>
#include <string>

namespace Ostrel::Flumen {

// The one place where media adapters are made (by URL and type) and, for
// those that end through it, deleted. Process-wide; any thread.
class FLUMEN_INTERNAL CMediaAdapterFactory {
public:
    enum Type : uint32_t { typeProtocol = 0, typeClientEncrypt = 1 };

    static CMediaAdapterFactory& instance();

    // Type 0: by the URL's protocol text; type 1: the decrypting adapter of
    // a client whose URL asks for "encrypt=1". Null when nothing fits.
    Corsa::IMediaAdapter* createMediaAdapter(const std::string& url, uint32_t type);
    // Deletes an adapter made here (under the factory's mutex: the adapter's
    // destructor must not call back); an unknown one is only logged.
    void destoryMediaAdapter(Corsa::IMediaAdapter* adapter);
    // An adapter made here, shared so that the last owner gives it back here.
    static Memory::TSharedPtr<Corsa::IMediaAdapter> share(Corsa::IMediaAdapter* adapter);

    bool isRegistered(const Corsa::IMediaAdapter* adapter);

    CMediaAdapterFactory() = default;
    ~CMediaAdapterFactory() = default;
    CMediaAdapterFactory(const CMediaAdapterFactory&) = delete;
    CMediaAdapterFactory& operator=(const CMediaAdapterFactory&) = delete;

private:
    Fundus::CMutex m_mutex;
    std::map<uint64_t, std::string> m_registry;  // adapter address -> URL
};

} // namespace Ostrel::Flumen
