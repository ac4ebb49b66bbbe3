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
int IStreamSink::stop() { return reservedInt(); }
bool IStreamSink::rev_func16() { return reservedBool(); }
bool IStreamSink::rev_func15() { return reservedBool(); }
bool IStreamSink::rev_func14() { return reservedBool(); }
bool IStreamSink::rev_func13() { return reservedBool(); }
bool IStreamSink::rev_func12() { return reservedBool(); }
bool IStreamSink::rev_func11() { return reservedBool(); }
bool IStreamSink::rev_func10() { return reservedBool(); }
bool IStreamSink::rev_func9() { return reservedBool(); }
bool IStreamSink::rev_func8() { return reservedBool(); }
bool IStreamSink::rev_func7() { return reservedBool(); }
bool IStreamSink::rev_func6() { return reservedBool(); }
bool IStreamSink::rev_func5() { return reservedBool(); }
bool IStreamSink::rev_func4() { return reservedBool(); }
bool IStreamSink::rev_func3() { return reservedBool(); }
bool IStreamSink::rev_func2() { return reservedBool(); }
bool IStreamSink::rev_func1() { return reservedBool(); }

const char* IMediaSink::IFactory::iid() { return "Flumen::MediaSink"; }
const char* IMediaSink::IFactory::classId() { return "Remote.IMediaSink"; }
IMediaSink::IFactory::~IFactory() = default;
IMediaSink::~IMediaSink() = default;
int IMediaSink::init(Corsa::SourceEventProc) { return reservedInt(); }
int IMediaSink::put(int, Corsa::CMediaFrame&) { return reservedInt(); }
bool IMediaSink::getCaps(Json::Value&, Json::Value&) { return reservedBool(); }
bool IMediaSink::rev_func29() { return reservedBool(); }
bool IMediaSink::rev_func28() { return reservedBool(); }
bool IMediaSink::rev_func27() { return reservedBool(); }
bool IMediaSink::rev_func26() { return reservedBool(); }
bool IMediaSink::rev_func25() { return reservedBool(); }
bool IMediaSink::rev_func24() { return reservedBool(); }
bool IMediaSink::rev_func23() { return reservedBool(); }
bool IMediaSink::rev_func22() { return reservedBool(); }
bool IMediaSink::rev_func21() { return reservedBool(); }
bool IMediaSink::rev_func20() { return reservedBool(); }
bool IMediaSink::rev_func19() { return reservedBool(); }
bool IMediaSink::rev_func18() { return reservedBool(); }
bool IMediaSink::rev_func17() { return reservedBool(); }
bool IMediaSink::rev_func16() { return reservedBool(); }
bool IMediaSink::rev_func15() { return reservedBool(); }
bool IMediaSink::rev_func14() { return reservedBool(); }
bool IMediaSink::rev_func13() { return reservedBool(); }
bool IMediaSink::rev_func12() { return reservedBool(); }
bool IMediaSink::rev_func11() { return reservedBool(); }
bool IMediaSink::rev_func10() { return reservedBool(); }
bool IMediaSink::rev_func9() { return reservedBool(); }
bool IMediaSink::rev_func8() { return reservedBool(); }
bool IMediaSink::rev_func7() { return reservedBool(); }
bool IMediaSink::rev_func6() { return reservedBool(); }
bool IMediaSink::rev_func5() { return reservedBool(); }
bool IMediaSink::rev_func4() { return reservedBool(); }
bool IMediaSink::rev_func3() { return reservedBool(); }
bool IMediaSink::rev_func2() { return reservedBool(); }
bool IMediaSink::rev_func1() { return reservedBool(); }

} // namespace Ostrel::Flumen
