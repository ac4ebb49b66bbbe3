#include "Corsa/Sdp/SdpTextPool.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Corsa {

namespace {

struct Pool {
  std::mutex mutex;
  // Texts by hash; a bucket holds the few texts that share one.
  std::unordered_map<size_t, std::vector<std::weak_ptr<const std::string>>> texts;
  size_t sinceSweep = 0;
};

Pool& pool()
{
  static Pool* kept = new Pool();  // outlives holders destroyed at exit
  return *kept;
}

// Drops the entries of texts nobody holds; called every so many insertions,
// so the table stays as large as the texts in use.
void sweepLocked(Pool& p)
{
  for (auto it = p.texts.begin(); it != p.texts.end();) {
    auto& list = it->second;
    std::erase_if(list, [](const std::weak_ptr<const std::string>& w) { return w.expired(); });
    it = list.empty() ? p.texts.erase(it) : std::next(it);
  }
  p.sinceSweep = 0;
}

}  // namespace

std::shared_ptr<const std::string> shareSdpText(const std::string& text)
{
  Pool& p = pool();
  const size_t hash = std::hash<std::string>()(text);
  std::lock_guard<std::mutex> g(p.mutex);
  auto& list = p.texts[hash];
  for (auto& weak : list) {
    std::shared_ptr<const std::string> kept = weak.lock();
    if (kept && *kept == text) return kept;
  }
  auto made = std::make_shared<const std::string>(text);
  std::erase_if(list, [](const std::weak_ptr<const std::string>& w) { return w.expired(); });
  list.push_back(made);
  if (++p.sinceSweep >= 64 && p.sinceSweep >= p.texts.size()) sweepLocked(p);
  return made;
}

}  // namespace Corsa
