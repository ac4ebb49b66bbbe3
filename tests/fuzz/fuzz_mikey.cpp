// MIKEY messages and the key-exchange payloads that carry them: the
// responder over base64 text with and without a pre-shared key, and the
// server's and the client's key exchange over the same text. The input is
// the message's binary form (encoded here, so that mutations reach the
// message parser rather than the base64 layer) or, with bit 1 of the first
// byte, the text as it stands.
#include "Corsa/Codec/Base64.h"
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/PrintLog.h"
#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Encrypt/KeyExchange/MikeyClientKey.h"
#include "Encrypt/KeyExchange/MikeySvrKey.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const std::string text = flags & 2 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                       : Corsa::base64Encode(std::span<const uint8_t>(data + 1, size - 1));
    {
        Corsa::CMikey responder;
        static const char psk[] = "0123456789abcdef";
        responder.setMikeyConfig(flags & 1 ? 1 : 0, flags & 1 ? psk : nullptr, flags & 1 ? 16 : 0);
        if (responder.responderAuthenticate(text.c_str(), int(text.size()))) {
            char answer[Corsa::CMikey::kMaxMessageText];
            int length = int(sizeof answer);
            responder.responderCreateMessage(answer, length);
            unsigned char key[Corsa::CMikey::kTekSize];
            int keyLength = int(sizeof key);
            responder.generateTEK(0x1234, key, keyLength);
            uint8_t master[Corsa::CMikey::kMaxKeySize];
            int masterLength = int(sizeof master);
            responder.getSrtpInputKey(master, masterLength);
        }
    }
    {
        CMikeyClientKey client;
        client.parseKeyExchange(text.c_str(), int(text.size()));
    }
    {
        CMikeySvrKey server("rtsp://127.0.0.1/cam/realmonitor?channel=1&subtype=0");
        KeyExchangeMessage message;
        message.mediaIndex = flags >> 4;
        message.message = text;
        server.parseKeyExchange(&message, int(sizeof message));
    }
    return 0;
}
