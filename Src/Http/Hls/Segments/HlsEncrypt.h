#pragma once
// AES-128-CBC of whole TS segments (PKCS#7 padding), with the key of the
// host's "Flumen::HlsKey" and a fresh random IV at every new key.

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Flumen/HlsService.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHlsEncrypt {
public:
    struct KeyInfo {
        int index = -1;
        char key[20] = {};
        unsigned char iv[20] = {};
        bool ivValid = false; // a random draw succeeded for this key
    };

    explicit CHlsEncrypt(const Component::TComPtr<IHlsKey>& key);
    ~CHlsEncrypt();

    // The encryptor of a TS store: none when the host's key provider wants
    // the stream plain. When it wants encryption but gives no usable key (not
    // 16 characters, no key URI) refused is set and none is made: such a
    // stream is never served, encrypted or plain.
    static std::unique_ptr<CHlsEncrypt> forStore(const std::string& url, bool& refused);
    // Whether the host's key provider wants url's segments encrypted.
    static bool wanted(const std::string& url);

    // Single-key form (live): true when a new key starts at segment n; the
    // IV is appended to ivHex then.
    bool getkeyinfo(unsigned int n, std::string& keyUri, std::string& ivHex);
    // Per-segment form (playback).
    bool getkeyinfo(int count, std::list<KeyUriIv>& list);
    // The segment's packets become one encrypted packet; false leaves the
    // segment without usable bytes (the caller never serves it).
    bool encrypt(int index, TsSegment& segment);

    const std::vector<KeyInfo>& keys() const { return m_keys; }

private:
    bool freshIv(KeyInfo& entry, std::string& ivHex);

    Component::TComPtr<IHlsKey> m_key;
    std::vector<KeyInfo> m_keys;
};

} // namespace Ostrel::Flumen
