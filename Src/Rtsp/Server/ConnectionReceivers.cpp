/*
 * Keeps the process-wide function pointers through which protocol servers plug into connection
 * handling. Each pointer is a separate atomic, so installing and reading need no lock, and null
 * means that nothing is installed.
 */
#include "Rtsp/Server/ConnectionReceivers.h"

#include <atomic>

namespace Ostrel::Flumen {

namespace {

// One more than the highest SniffedProtocol value, 6. A new protocol 7 needs 8 slots here;
// otherwise slotOf() gives -1 and its receiver is silently dropped. Slot 0, incomplete, is refused
// as well.
constexpr int receiverSlots = 7;

std::atomic<ConnectionReceiver> g_receivers[receiverSlots];
std::atomic<PrivateHttpTest> g_privateHttpTest{nullptr};
std::atomic<EnvelopeLengthTest> g_envelopeLengthTest{nullptr};

int slotOf(SniffedProtocol protocol)
{
    const int slot = static_cast<int>(protocol);
    return slot > 0 && slot < receiverSlots ? slot : -1;
}

} // namespace

void setConnectionReceiver(SniffedProtocol protocol, ConnectionReceiver receiver)
{
    const int slot = slotOf(protocol);
    if (slot >= 0) {
        g_receivers[slot].store(receiver);
    }
}

ConnectionReceiver connectionReceiver(SniffedProtocol protocol)
{
    const int slot = slotOf(protocol);
    return slot >= 0 ? g_receivers[slot].load() : nullptr;
}

void setPrivateHttpTest(PrivateHttpTest test) { g_privateHttpTest.store(test); }

PrivateHttpTest privateHttpTest() { return g_privateHttpTest.load(); }

void setEnvelopeLengthTest(EnvelopeLengthTest test) { g_envelopeLengthTest.store(test); }

EnvelopeLengthTest envelopeLengthTest() { return g_envelopeLengthTest.load(); }

} // namespace Ostrel::Flumen
