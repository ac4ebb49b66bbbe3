#pragma once

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// The interleaved transport of one talk connection, which tells its owner
// when it is gone. The channel's callbacks run on its own reactor thread,
// which need not be the owner's; only once the channel is deleted can no
// callback of it be running or start, so the owner deletes itself after
// this message and never before.
class FLUMEN_INTERNAL CTalkTransport : public Corsa::CTransportChannelInterleave {
public:
    // Posted to the owner from the channel's destructor; the sender id is
    // the channel's.
    static constexpr unsigned int msgTransportGone = 1;

    static CTalkTransport* create(long ownerId);

protected:
    explicit CTalkTransport(long ownerId) : m_ownerId(ownerId) {}
    ~CTalkTransport() override;

private:
    long m_ownerId;
};

} // namespace Ostrel::Flumen
