#include "RtspServiceHostComponents.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

const char* IDataSrcBufferManager::IFactory::iid() { return "Flumen::DataSrcBufferManager"; }

IDataSrcBufferManager::IFactory::~IFactory() = default;

IDataSrcBufferManager::~IDataSrcBufferManager() = default;

int IDataSrcBufferManager::startBuffering()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

const char* ISenderCreateFactory::IFactory::iid() { return "ISenderCreateFactory"; }

ISenderCreateFactory::IFactory::~IFactory() = default;

ISenderCreateFactory::~ISenderCreateFactory() = default;

Tessel::CMediaStreamSender* ISenderCreateFactory::CreateSender()
{
    Fundus::setLastError(Fundus::errReserved);
    return nullptr;
}

} // namespace Ostrel::Flumen
