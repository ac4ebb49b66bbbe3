#include "Stream/IStreamInfo.h"

#include "HostApiDefaults.h"

namespace Stream {

const char* IStreamInfo::IFactory::iid() { return "Stream::StreamInfo"; }
IStreamInfo::IFactory::~IFactory() = default;
IStreamInfo::~IStreamInfo() = default;
bool IStreamInfo::add(const RtspStreamInfo& info) { return reserved(); }
bool IStreamInfo::remove(const RtspStreamInfo& info, int clientPort) { return reserved(); }
bool IStreamInfo::hostOperation7() { return reserved(); }
bool IStreamInfo::addWithDetails(const RtspStreamInfo& info, const Json::Value& details, int flags)
{
    return reserved();
}
bool IStreamInfo::removeWithDetails(const RtspStreamInfo& info, const Json::Value& details, int flags)
{
    return reserved();
}

} // namespace Stream
