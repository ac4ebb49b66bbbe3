#include "components/sources/SourceComponents.h"

namespace Host {

void CSourceComponents::registerAll()
{
    if (m_registered)
        return;
    m_registered = true;
    m_encodeFactory.registerFactory(Media::IEncode::IFactory::iid());
    m_decoderFactory.registerFactory(Media::IAudioDec::IFactory::iid());
    m_remoteSinks.registerFactory(Ostrel::Flumen::IMediaSink::IFactory::iid());
}

std::vector<CComponentTable::Entry> CSourceComponents::registrations()
{
    return {{&m_encodeFactory, Media::IEncode::IFactory::iid()},
            {&m_decoderFactory, Media::IAudioDec::IFactory::iid()},
            {&m_remoteSinks, Ostrel::Flumen::IMediaSink::IFactory::iid()}};
}

void CSourceComponents::unregisterAll()
{
    if (!m_registered)
        return;
    m_registered = false;
    m_encodeFactory.unregisterFactory(Media::IEncode::IFactory::iid());
    m_decoderFactory.unregisterFactory(Media::IAudioDec::IFactory::iid());
    m_remoteSinks.unregisterFactory(Ostrel::Flumen::IMediaSink::IFactory::iid());
}

} // namespace Host
