#include "Flumen/IUdpMediaSender.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

template <class T>
T reserved(T value)
{
    Fundus::setLastError(Fundus::errReserved);
    return value;
}

} // namespace

const char* IUdpMediaSender::IFactory::iid() { return "Flumen.UdpMediaSender"; }

IUdpMediaSender::IFactory::~IFactory() = default;

IUdpMediaSender::~IUdpMediaSender() = default;

bool IUdpMediaSender::Start(MEDIA_TYPE) { return reserved(false); }
bool IUdpMediaSender::Stop(MEDIA_TYPE) { return reserved(false); }
int IUdpMediaSender::AddTransfDst(const address_info*, int, const char*) { return reserved(0); }
int IUdpMediaSender::DelTransfDst(const address_info*, int, const char*) { return reserved(0); }
int IUdpMediaSender::Modify(const address_info, const address_info) { return reserved(0); }
int IUdpMediaSender::Clean(MEDIA_TYPE) { return reserved(0); }
int IUdpMediaSender::GetStatus() { return reserved(0); }
int IUdpMediaSender::SetConfig(mediasender_config_t, void*) { return reserved(0); }
int IUdpMediaSender::SetMulticastIF(const address_info, uint32_t) { return reserved(-1); }

} // namespace Ostrel::Flumen
