/*
 * Turns a content text, an audio record or a media frame into the pieces that sources of this
 * protocol need. For encryption, a key found in the text picks a table row, and that row then
 * drives the creation and setup of a stream modifier. Frames pass a header check before their
 * announced length is compared with the real one. The audio functions append to the caller's SDP
 * parser, falling back to a disabled placeholder where the record has no entry. Nothing here keeps
 * state between calls; owner pointers serve only as log tags.
 */
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"

#include "Component/Component.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "StreamSource/CodecTables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// Row order decides when a text holds several keys: "encrypt=4&encrypt=3" selects the encrypt=3
// row, because position in the text does not count. Each row must pair a configId with the size of
// that same record, as the length sizes the buffer the record is read into.
const HttpOxEncryptChoice encryptChoices[] = {
    {"&encrypt=2", "Local.ZLVEncrypt", HttpOxSvrConfigZLVEncrypt, static_cast<int>(sizeof(HttpOxZLVEncryptConfig)), true},
    {"encrypt=3", "Local.OXEncrypt3", HttpOxSvrConfigOXEncrypt3, static_cast<int>(sizeof(HttpOxOXEncrypt3Config)), true},
    {"encrypt=4", "Local.OXEncrypt4", HttpOxSvrConfigOXEncrypt4, static_cast<int>(sizeof(HttpOxOXEncrypt4Config)), false},
};

constexpr int aacEncodeType = 26;

} // namespace

// The result points into the constant table, so callers must not free it; null means that no key
// occurs in the text.
const HttpOxEncryptChoice* httpOxEncryptChoice(const std::string& content)
{
    for (const HttpOxEncryptChoice& choice : encryptChoices) {
        if (content.find(choice.key) != std::string::npos) {
            return &choice;
        }
    }
    return nullptr;
}

StreamModifierPtr makeHttpOxModifier(const HttpOxEncryptChoice& choice, const std::string& content, const void* owner)
{
    StreamModifierPtr modifier =
        Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID(choice.classId), content);
    if (!modifier) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<%s> failed \n", owner, choice.classId);
        return {};
    }
    // getConfig receives no buffer size, so this allocation has to cover the whole record named by
    // configId. The buffer lives only until this function returns.
    std::vector<uint8_t> record(static_cast<size_t>(choice.length));
    CHttpOxConfig::instance().getConfig(choice.configId, record.data());
    if (!modifier->init(record.data(), choice.length)) {
        FLUMEN_LOG(logError, "[%p], ComponentObject<%s> init failed \n", owner, choice.classId);
        return {};
    }
    return modifier;
}

Corsa::TransformatParameter httpOxEvent(int kind, const std::string& text, int flag)
{
    Corsa::TransformatParameter record;
    record.type = kind;
    record.setText(text);
    record.b = flag;
    return record;
}

int checkHttpOxFrame(const Corsa::CMediaFrame& frame, uint32_t* announced)
{
    const uint8_t* buffer = frame.getBuffer();
    const size_t size = frame.size();
    // The size test comes before the cast to 32 bits; without it a size of 4294967396 would be
    // checked as 100.
    if (buffer == nullptr || size > UINT32_MAX ||
        Corsa::COXFrame::CheckFrameHeadFlag(buffer, static_cast<uint32_t>(size), true) < 0) {
        return HttpOxFrameCheck::badHeader;
    }
    Corsa::OXFrameHeader head;
    if (Corsa::COXFrame::ReadHeader(buffer, size, head) != 0) {
        return HttpOxFrameCheck::badHeader;
    }
    // Written only once the header has been read, so after badHeader the caller's variable keeps
    // its old value.
    if (announced != nullptr) {
        *announced = head.totalLength;
    }
    // Both directions fail: a header announcing 100 bytes gives badLength for a frame of 96 and
    // for one of 104.
    return head.totalLength == size ? HttpOxFrameCheck::ok : HttpOxFrameCheck::badLength;
}

int checkHttpOxFrameLogged(const Corsa::CMediaFrame& frame, const void* owner)
{
    uint32_t announced = 0;
    const int check = checkHttpOxFrame(frame, &announced);
    if (check == HttpOxFrameCheck::badHeader) {
        FLUMEN_LOG(logError, "[%p], invalid private frame header buf:%p.\n", owner,
                   static_cast<const void*>(frame.getBuffer()));
    } else if (check == HttpOxFrameCheck::badLength) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, frame.size = %u.\n",
                   owner, announced, static_cast<unsigned>(frame.size()));
    }
    return check;
}

// Reads the byte without checking the header. Real values lie in 0 to 255, so -1 cannot be
// mistaken for one.
int httpOxHeaderSubType(const Corsa::CMediaFrame& frame)
{
    return frame.getBuffer() != nullptr && frame.size() > 5 ? frame.getBuffer()[5] : -1;
}

bool httpOxAudioPayload(int encodeType, int sampleRate, int& payloadType, const char*& name)
{
    const AudioPayloadRow* row = findAudioPayload(encodeType, sampleRate);
    if (row == nullptr || row->name == nullptr || sampleRate == 0) {
        // On failure the name still tells the caller's log which case it was: null for an unknown
        // encoding, set when only the rate is 0. payloadType stays untouched.
        name = row != nullptr ? row->name : nullptr;
        return false;
    }
    payloadType = row->payloadType;
    name = row->name;
    return true;
}

int addHttpOxAudioPlaceholder(Corsa::CSdpParser& sdp, int track, const char* direction)
{
    const int index = sdp.addMedia("audio", 0, 1, "RTP/AVP", "0", track);
    if (index < 0) {
        return -1;
    }
    sdp.addAttributeToMedia(index, "rtpmap", "0 disable/8000");
    sdp.addAttributeToMedia(index, direction, "");
    return 0;
}

// Section order is fixed by channelNo, not by position in the record: a single entry with
// channelNo 1 gives a placeholder as track 1 and the real audio as track 2. On -1, sections
// already added remain in the parser.
int addHttpOxAudioSections(Corsa::CSdpParser& sdp, const AudioEncodeInfo& audio, const char* direction,
                           const void* owner)
{
    for (int audioIndex = 0; audioIndex < 2; ++audioIndex) {
        const int track = audioIndex + 1;
        const AudioTrackInfo* entry = nullptr;
        int position = -1;
        if (audio.valid != 0) {
            // The cap keeps the scan inside the tracks array, and a zero or negative count simply
            // finds nothing. With duplicate channel numbers the first entry wins.
            const int count = std::min(audio.channelCount, maxAudioTracks);
            for (int i = 0; i < count; ++i) {
                if (audio.tracks[i].channelNo == audioIndex) {
                    entry = &audio.tracks[i];
                    position = i;
                    break;
                }
            }
        }
        if (entry == nullptr) {
            if (addHttpOxAudioPlaceholder(sdp, track, direction) < 0) return -1;
            continue;
        }
        int payloadType = 0;
        const char* name = nullptr;
        if (!httpOxAudioPayload(static_cast<int>(entry->encodeType), static_cast<int>(entry->sampleRate), payloadType,
                                name)) {
            FLUMEN_LOG(logError, "[%p], audio config error, name:%p, freq:%d, audioindex:%d \n", owner,
                       static_cast<const void*>(name), static_cast<int>(entry->sampleRate), position);
            return -1;
        }
        char payload[16];
        std::snprintf(payload, sizeof(payload), "%d", payloadType);
        const int index = sdp.addMedia("audio", 0, 1, "RTP/AVP", payload, track);
        if (index < 0) return -1;
        char text[512];
        std::snprintf(text, sizeof(text), "%s %s/%d", payload, name, static_cast<int>(entry->sampleRate));
        sdp.addAttributeToMedia(index, "rtpmap", text);
        if (entry->encodeType == aacEncodeType) {
            // Zero-filled, so the text stays a valid empty string if nothing is written to it.
            char config[16] = {};
            COXAudioHeader::makeAacConfigString(config, sizeof(config), static_cast<int>(entry->sampleRate),
                                                static_cast<int>(entry->audioChannels));
            // These bit widths describe the AU headers in the RTP packets and must match what the
            // packetizer writes: 13 + 3 makes 16 bits per header, with 13 size bits allowing up to
            // 8191 bytes per AAC frame.
            std::snprintf(text, sizeof(text),
                          "%s streamtype=%d;profile-level-id=%d;mode=%s;sizelength=%d;indexlength=%d;"
                          "indexdeltalength=%d;config=%s",
                          payload, 5, 1, "AAC-hbr", 13, 3, 3, config);
            sdp.addAttributeToMedia(index, "fmtp", text);
        }
        sdp.addAttributeToMedia(index, direction, "");
    }
    return 0;
}

} // namespace Ostrel::Flumen
