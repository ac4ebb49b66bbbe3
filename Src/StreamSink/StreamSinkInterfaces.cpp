/*
 * Supplies the default behaviour of the stream sink and media sink interfaces, so that an
 * implementation overrides just what it supports. Some defaults quietly do nothing, while others
 * report failure, partly through helpers that also set errReserved as the last error.
 */
#include "Flumen/IStreamSink.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

bool reservedBool()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

int reservedInt()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace

IStreamSink::~IStreamSink() = default;
unsigned int IStreamSink::getSSRC() { return 0; }
void IStreamSink::initTalkSdp(Corsa::CSdpParser&) {}
void IStreamSink::setOption(int, const void*, unsigned int) {}
int IStreamSink::getErrorCode(int&) { return -1; }
int IStreamSink::setSdp(std::string&) { return 0; }
void IStreamSink::setTraceInfo(const Json::Value&) {}
int IStreamSink::enableOneMediaEx(int, bool) { return -1; }
int IStreamSink::disableOneMediaEx(int, std::string&, bool) { return -1; }
int IStreamSink::setEvent(int, Json::Value&) { return -1; }
// Unlike the plain -1 defaults above, this one also sets the last error.
int IStreamSink::stop() { return reservedInt(); }

// The remote talk sink passes this name and the class id below to the component lookup, so a
// provider must register under the same strings.
const char* IMediaSink::IFactory::iid() { return "Flumen::MediaSink"; }
const char* IMediaSink::IFactory::classId() { return "Remote.IMediaSink"; }
IMediaSink::IFactory::~IFactory() = default;
IMediaSink::~IMediaSink() = default;
int IMediaSink::init(Corsa::SourceEventProc) { return reservedInt(); }
int IMediaSink::put(int, Corsa::CMediaFrame&) { return reservedInt(); }
bool IMediaSink::getCaps(Json::Value&, Json::Value&) { return reservedBool(); }

} // namespace Ostrel::Flumen
