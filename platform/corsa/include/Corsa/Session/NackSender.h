#pragma once
// The RTP retransmission component registered by
// initCorsaNackSenderComponent(): component name "INackSender", class id
// "Local". A receiver of one RTP flow puts every packet in with input and
// takes them back with output in sequence order: a packet after a gap is
// held until the missing ones come (a retransmission or a late packet) or
// the wait is over, so that a lost packet asked for again can still take
// its place. With retransmit on, the sequence numbers still missing are
// offered as an RTCP generic NACK (takeRequest) for the owner to send.
// One thread at a time per object.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"

#include <cstdint>
#include <list>

namespace Corsa {

class INackSender : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        using Component::IFactoryUnknown::create;
        // waitMs: how long a packet waits behind a gap (0: 20); reserved: 0;
        // caps: the most packets held (0: 100, at most 1024).
        virtual Component::IUnknown* create(uint32_t waitMs, int reserved, int caps, bool retransmit) = 0;
    };

    ~INackSender() override;

    // One RTP packet: the number of packets ready for output (0 while they
    // wait), -1 for bytes that are not RTP. Default: -1 (last error 0x10030010).
    virtual int input(CMediaFrame& packet);
    // Appends the ready packets in order and answers how many. Default: -1.
    virtual int output(std::list<CMediaFrame>& packets);
    // With retransmit on: an RTCP compound (RR + generic NACK) asking for
    // what is missing now; 0 filled, 1 nothing to ask. Default: -1.
    virtual int takeRequest(uint32_t localSsrc, CMediaFrame& rtcp);
    // Sending side: keeps a sent RTP packet (the last caps x 8 of them) to
    // answer requests with. 0, -1 for bytes that are not RTP. Default: -1.
    virtual int keep(const CMediaFrame& packet);
    // Sending side: the kept packets that the generic NACKs of an RTCP
    // compound ask for, appended in the order asked; their number, -1 for
    // bytes that are not RTCP. Default: -1.
    virtual int answer(const CMediaFrame& rtcp, std::list<CMediaFrame>& resend);
};

// Registers the component once.
void initCorsaNackSenderComponent();

} // namespace Corsa
