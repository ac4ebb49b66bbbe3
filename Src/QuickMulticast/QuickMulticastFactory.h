#pragma once

#include "Flumen/IUdpMediaSender.h"
#include "Fundus/Mutex.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Ostrel::Flumen {

class CQuickMulticast;

// "Flumen.UdpMediaSender", class "Local": one sender per key of four
// integers (channel, stream type and two more that only tell senders apart),
// kept until the process ends.
class FLUMEN_INTERNAL QuickMulticastFactory : public IUdpMediaSender::IFactory {
public:
    ~QuickMulticastFactory() override;
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* instance(uint32_t channel, uint32_t streamType, uint32_t a, uint32_t b) override;

private:
    struct Entry {
        std::array<uint32_t, 4> key;
        CQuickMulticast* instance;
    };
    // Never freed: the senders it holds live as long as the process.
    std::vector<Entry>& entries();

    Fundus::CMutex m_mutex;
    std::vector<Entry>* m_entries = nullptr;
};

} // namespace Ostrel::Flumen
