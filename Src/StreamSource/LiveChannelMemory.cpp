#include "StreamSource/LiveChannelMemory.h"

namespace Ostrel::Flumen {

namespace {

// Never destroyed: a source may be released while the process runs its
// exit-time destructors.
std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::map<std::pair<int, int>, std::weak_ptr<CLiveChannelMemory>>& registry()
{
    static auto* r = new std::map<std::pair<int, int>, std::weak_ptr<CLiveChannelMemory>>;
    return *r;
}

} // namespace

std::shared_ptr<CLiveChannelMemory> CLiveChannelMemory::of(int channel, int subtype)
{
    std::lock_guard<std::mutex> g(registryMutex());
    auto& map = registry();
    // Channels come and go with their viewers; drop the ones nobody holds.
    for (auto it = map.begin(); it != map.end();)
        it = it->second.expired() ? map.erase(it) : std::next(it);
    std::weak_ptr<CLiveChannelMemory>& slot = map[{channel, subtype}];
    std::shared_ptr<CLiveChannelMemory> memory = slot.lock();
    if (!memory) {
        memory = std::make_shared<CLiveChannelMemory>();
        slot = memory;
    }
    return memory;
}

void CLiveChannelMemory::noteKeyFrame(const Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Every source of the channel offers the same frame.
    if (m_key.valid() && m_key.sharesWith(frame) && m_key.getPts() == frame.getPts())
        return;
    m_key = frame;
}

void CLiveChannelMemory::noteAudio(int audioChannel, const Corsa::CMediaFrame& frame)
{
    if (audioChannel < 0 || audioChannel >= maxAudioChannels)
        return;
    const uint32_t bit = 1u << audioChannel;
    if ((m_audioKnown.load(std::memory_order_relaxed) & bit) && frame.getNewFormat() == Corsa::newFormatNone)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_audio[audioChannel] = frame;
    m_audioKnown.fetch_or(bit, std::memory_order_relaxed);
}

void CLiveChannelMemory::forget()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_key = Corsa::CMediaFrame();
    m_audio.clear();
    m_audioKnown.store(0, std::memory_order_relaxed);
}

std::vector<std::pair<bool, Corsa::CMediaFrame>> CLiveChannelMemory::describing()
{
    std::vector<std::pair<bool, Corsa::CMediaFrame>> out;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_key.valid())
        return out;
    out.emplace_back(true, m_key);
    for (const auto& [channel, frame] : m_audio)
        out.emplace_back(false, frame);
    return out;
}

} // namespace Ostrel::Flumen
