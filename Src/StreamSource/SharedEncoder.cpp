#include "StreamSource/SharedEncoder.h"

#include "Component/Component.h"
#include "Fundus/Mutex.h"

#include <map>
#include <utility>

namespace Ostrel::Flumen {

namespace {

// The references in use by key; an entry nobody holds is looked up anew.
template <class I>
class TEncoderTable {
public:
    template <class Lookup>
    TSharedEncoder<I> share(int channel, int stream, Lookup&& lookup)
    {
        Fundus::CGuard guard(m_mutex);
        std::weak_ptr<const Component::TComPtr<I>>& entry = m_refs[{channel, stream}];
        if (auto kept = entry.lock())
            return TSharedEncoder<I>(std::move(kept));
        std::erase_if(m_refs, [&](const auto& item) { return item.second.expired() && &item.second != &entry; });
        Component::TComPtr<I> found = lookup();
        if (!found) {
            m_refs.erase({channel, stream});
            return {};
        }
        auto made = std::make_shared<const Component::TComPtr<I>>(std::move(found));
        entry = made;
        return TSharedEncoder<I>(std::move(made));
    }

private:
    Fundus::CMutex m_mutex;
    std::map<std::pair<int, int>, std::weak_ptr<const Component::TComPtr<I>>> m_refs;
};

} // namespace

SharedVideoEncoder shareVideoEncoder(int channel, int stream)
{
    static auto* table = new TEncoderTable<Media::IDevVideoEnc>(); // outlives holders destroyed at exit
    return table->share(channel, stream, [&] {
        return Component::getComponentInstance<Media::IDevVideoEnc>(Component::ClassID::local,
                                                                    Component::ServerInfo::none, channel, 0, stream);
    });
}

SharedAudioEncoder shareAudioEncoder(int channel, int streamType)
{
    static auto* table = new TEncoderTable<Media::IDevAudioEnc>(); // outlives holders destroyed at exit
    return table->share(channel, streamType, [&] {
        return Component::getComponentInstance<Media::IDevAudioEnc>(Component::ClassID::local,
                                                                    Component::ServerInfo::none, channel, streamType);
    });
}

} // namespace Ostrel::Flumen
