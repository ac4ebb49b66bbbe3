// The exported start-up functions of the private HTTP server and its intake
// on the RTSP port.

#include "Component/Component.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/RtspServiceTypes.h"
#include "Flumen/IHttpOxSvr.h"
#include "Flumen/IMessageModifier.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/FirstRequestSniffer.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// Class id under which the envelope's modifier is looked up in the component registry; a host that
// brings its own modifier has to use exactly this text.
constexpr const char* envelopeClassId = "Local.RtsvMsgEncrypt";
constexpr int envelopeSettingsBytes = 400;

// Makes a modifier through the component factory on each call. The result can be empty, so both
// users test it before they touch it.
Component::TComPtr<IMessageModifier> envelopeModifier()
{
    return Component::createComponentObject<IMessageModifier>(nullptr, Component::ClassID(envelopeClassId));
}

// Wraps the server's member function as a plain function, because the sniffer takes a function
// pointer. The same test serves clear requests and decoded envelopes.
bool isPrivateRequest(const char* text, int length) { return CHttpOxSvr::instance().isHttpPrivateRequest(text, length); }

// Passes on what checkHead reports. receiveEnvelope reads the same value as the envelope's whole
// size: zero or less is unusable, and more than the bytes at hand is incomplete.
int envelopeLength(const char* data, int length)
{
    auto modifier = envelopeModifier();
    if (!modifier) {
        return -1;
    }
    int encryptType = 0;
    return modifier->checkHead(data, length, encryptType);
}

// What the host said of the connection, in the server's terms: a trusted
// origin needs no login again, and the host's protection demand makes the
// session refuse a plain, unencrypted stream.
AddOxSessionOption optionOfHandOver(const Corsa::AddSessionOption& given)
{
    // Starts from the defaults and only ever sets flags, so a value other than the two tested
    // below leaves the session's normal rules in force.
    AddOxSessionOption option;
    if (given.originKind == Corsa::SessionOrigin::trusted) {
        option.preAuthenticated = AddOxSessionOption::flagSet;
    }
    if (given.words[Corsa::SessionProtection::word] == Corsa::SessionProtection::required) {
        option.mustProtect = AddOxSessionOption::flagSet;
    }
    return option;
}

int handOver(Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length, AddOxSessionOption& option)
{
    // addNewConnect takes a reference to a pointer to the base class, to which the stream pointer
    // cannot bind, hence this named copy. The caller's own pointer stays as it was.
    Memory::TSharedPtr<Tessel::CSock> sock = socket;
    FLUMEN_LOG(logInfo, "HTTPPrivate Add New Connect! sock fd:%d, socktype:%u \n", socket->GetHandle(),
               static_cast<unsigned>(socket->GetType()));
    if (!CHttpOxSvr::instance().addNewConnect(sock, data, length, &option)) {
        FLUMEN_LOG(logError, "HTTPPrivate Adding New Connect failed\n");
        return -1;
    }
    return 0;
}

// The session manager is not used here; the parameter is there so that the function fits the
// receiver's signature.
int receivePrivate(CSessionManager&, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length,
                   const Corsa::AddSessionOption& given)
{
    AddOxSessionOption option = optionOfHandOver(given);
    return handOver(socket, data, length, option);
}

// A '#' envelope: decoded and sorted again; a private request goes to the
// server with the raw bytes and the envelope's settings, so that its session
// decodes this and every later message itself.
int receiveEnvelope(CSessionManager&, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length,
                    const Corsa::AddSessionOption& given)
{
    auto modifier = envelopeModifier();
    if (!modifier) {
        FLUMEN_LOG(logWarn, "decode request failed, modifier:%p\n", static_cast<void*>(nullptr));
        return -1;
    }
    int encryptType = 0;
    const int whole = modifier->checkHead(data, length, encryptType);
    Corsa::CMediaFrame plain;
    // The order matters: the size is checked before decode reads that many bytes. With 200 bytes
    // received and a head announcing 300, the request is refused and decode is not run.
    if (whole <= 0 || whole > length || modifier->decode(data, whole, plain) != 0 || !plain.valid() ||
        plain.size() == 0) {
        FLUMEN_LOG(logWarn, "decode request failed, modifier:%p\n", static_cast<void*>(modifier.get()));
        return -1;
    }
    FLUMEN_LOG(logInfo, "decode request len:%d, encryptType:%d\n", static_cast<int>(plain.size()), encryptType);
    // The copy gives the sniffer terminated text, which the frame's buffer need not be.
    const std::string text(reinterpret_cast<const char*>(plain.getBuffer()), plain.size());
    if (sniffFirstRequest(text.c_str(), static_cast<int>(text.size()), &isPrivateRequest) !=
        SniffedProtocol::privateHttp) {
        FLUMEN_LOG(logWarn, "encrypted request on fd:%d is not a private request, closing it\n",
                   socket->GetHandle());
        return -1;
    }
    // The encryption type goes into the first bytes before getEncryptConfig is given the same
    // buffer, so the modifier finds it there. The rest starts as zeros.
    uint8_t settings[envelopeSettingsBytes] = {};
    std::memcpy(settings, &encryptType, sizeof(encryptType));
    modifier->getEncryptConfig(settings, envelopeSettingsBytes);
    AddOxSessionOption option = optionOfHandOver(given);
    option.msgEncryptType = HttpOxMsgEncrypt::envelope;
    // Valid during the hand-over: the session copies the settings in init.
    option.msgEncryptInfo = settings;
    return handOver(socket, data, length, option);
}

CHttpOxSvr::CHttpOxSvrFactory& serverFactory()
{
    // Built on first use and kept until the program ends, since the registry goes on referring to
    // it.
    static CHttpOxSvr::CHttpOxSvrFactory factory;
    return factory;
}

} // namespace

void installHttpOxIntake()
{
    // The two tests let the sniffer tell the kinds of first request apart; the two receivers then
    // take over the connection by kind. A test without its receiver, or the reverse, leaves that
    // kind unserved.
    setPrivateHttpTest(&isPrivateRequest);
    setEnvelopeLengthTest(&envelopeLength);
    setConnectionReceiver(SniffedProtocol::privateHttp, &receivePrivate);
    setConnectionReceiver(SniffedProtocol::encrypted, &receiveEnvelope);
}

} // namespace Ostrel::Flumen

void initFlumenHttpOxSvrComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenHttpPrivateSvrComponent \n");
    // Both factories are registered before the intake is installed, so no connection reaches the
    // receivers while a factory is still absent.
    Component::registerFactoryOnce(serverFactory(), IHttpOxSvr::IFactory::iid());
    registerUnicastMediaSessionFactory();
    installHttpOxIntake();
}

// Separate from the server's start-up: a host that wants multicast sessions has to call this as
// well.
void initFlumenHttpOxMulticastComponent()
{
    Ostrel::Flumen::registerMulticastMediaSessionFactory();
}
