#include "Corsa/Sdp/SdpTextPool.h"

#include "Corsa/SharedPool.h"

namespace Corsa {

std::shared_ptr<const std::string> shareSdpText(const std::string& text)
{
  static auto* pool = new TSharedPool<std::string>();  // outlives holders destroyed at exit
  return pool->share(text);
}

}  // namespace Corsa
