// The back-channel media of a stream's SDP, as a talkback sink describes
// the audio its target accepts.
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "StreamSink/TalkStreamSinkBase.h"
#include "StreamSource/CodecTables.h"
#include "Util/LogRedact.h"

#include <json/writer.h>

#include <deque>
#include <set>

namespace Ostrel::Flumen {

namespace {

// findBackChannelMedia compares track ids with this number and placeBackChannelMedia passes it for
// a new media, so both must keep using the same value.
constexpr int backChannelTrack = 5;

std::string styled(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, v);
}

// Adds the back-channel media, or rewrites the one the SDP has; its index.
int placeBackChannelMedia(Corsa::CSdpParser& sdp, int found, const std::string& formats)
{
    if (found >= 0) {
        sdp.modifyMedia(found, Corsa::sdpMediaAudio, 0, 1, "RTP/AVP", formats.c_str());
        return found;
    }
    return sdp.addMedia("audio", 0, 1, "RTP/AVP", formats.c_str(), backChannelTrack);
}

} // namespace

// Both marks must match: a sendonly media on another track, or this track with another direction,
// is passed over. The first match wins, and -1 makes placeBackChannelMedia add a media.
int COnvifTalkStreamSinkBase::findBackChannelMedia(Corsa::CSdpParser& sdp)
{
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (sdp.getSendRecvAttr(i) == Corsa::sdpSendOnly &&
            Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i)) == backChannelTrack)
            return i;
    return -1;
}

// Turns one decoder config into a codec name, a rate and an RTP payload number. The three outputs
// are written only after the checks pass, so on false the caller's values stay as they were.
bool COnvifTalkStreamSinkBase::AudioJson2int(const Json::Value& config, std::string& name, int& frequency,
                                             int& payload)
{
    if (!config.isObject() || !config["Compression"].isString() || !config["Frequency"].isInt()) {
        FLUMEN_LOG(logError, "[%p], talkconfig invalid \n", static_cast<void*>(this));
        return false;
    }
    // Mode is optional and counts as 0 when it is missing or not an integer.
    const int mode = config["Mode"].isInt() ? config["Mode"].asInt() : 0;
    const std::string compression = config["Compression"].asString();
    int type = 0;
    if (COXAudioHeader::getEncodeTypeByName(compression.c_str(), &type, mode) < 0) {
        FLUMEN_LOG(logError, "[%p], getAudioEncodeType failed, encodetypestr:%s \n", static_cast<void*>(this),
                   redactForLog(compression).c_str());
        return false;
    }
    const int freq = config["Frequency"].asInt();
    const AudioPayloadRow* row = findAudioPayload(type, freq);
    if (!row || freq <= 0) {
        FLUMEN_LOG(logError, "[%p], get_audio_playload fail, freq:%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(freq));
        return false;
    }
    name = row->name;
    frequency = freq;
    payload = row->payloadType;
    return true;
}

// Describes a single codec. Name PCMA, rate 8000 and payload 8 give the format list "8" and the
// rtpmap "8 PCMA/8000".
void COnvifTalkStreamSinkBase::initSdpTalkConfig(const Json::Value& talkConfig, Corsa::CSdpParser& sdp)
{
    std::string name;
    int frequency = 0, payload = 0;
    // No codec known: no back-channel media rather than one of payload 0 without a name.
    if (!AudioJson2int(talkConfig, name, frequency, payload))
        return;
    const std::string formats = std::to_string(payload);
    const std::string rtpmap = (formats + " " + name + "/" + std::to_string(frequency)).substr(0, 63);
    const int media = placeBackChannelMedia(sdp, findBackChannelMedia(sdp), formats);
    if (media < 0)
        return;
    sdp.addAttributeToMedia(media, "rtpmap", rtpmap.c_str());
    sdp.addAttributeToMedia(media, "sendonly", "");
}

// Describes several codecs in one media, in the order and with the payload numbers settled by
// AdjustDecDescribe. The SDP gets no new media until at least one usable codec is known.
void COnvifTalkStreamSinkBase::initSdpDec(const Json::Value& configs, Corsa::CSdpParser& sdp, uint32_t form)
{
    if (!configs.isArray() || configs.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid config:%s \n", static_cast<void*>(this), redactForLog(styled(configs)).c_str());
        return;
    }
    std::vector<DecDescribe> list;
    for (const Json::Value& c : configs) {
        DecDescribe d;
        // A config that fails still takes a place in the list, with an empty name, and is left out
        // when the formats are built.
        AudioJson2int(c, d.name, d.frequency, d.payload);
        list.push_back(d);
    }
    AdjustDecDescribe(sdp, form, list);
    std::string formats;
    std::vector<std::string> rtpmaps;
    for (const DecDescribe& d : list) {
        if (d.name.empty())
            continue;
        if (!formats.empty())
            formats += ' ';
        formats += std::to_string(d.payload);
        rtpmaps.push_back((std::to_string(d.payload) + " " + d.name + "/" + std::to_string(d.frequency)).substr(0, 31));
    }
    if (rtpmaps.empty())
        return; // nothing the target accepts could be described
    // Kept apart from the index returned below, which alone does not tell a reused media from a
    // new one.
    const int found = findBackChannelMedia(sdp);
    const int media = placeBackChannelMedia(sdp, found, formats);
    if (media < 0)
        return;
    if (found >= 0) {
        sdp.addAttributeToMedia(media, "rtpmap", nullptr);
        sdp.addAttributeToMedia(media, "sendonly", nullptr);
    }
    for (const std::string& r : rtpmaps)
        sdp.addAttributeToMediaEx(media, "rtpmap", r.c_str(), false);
    sdp.addAttributeToMedia(media, "sendonly", "");
}

// Sorts the codecs by how well they fit the audio the SDP already has, then makes their payload
// numbers unique. The best fit ends up at the front for decEncFirstInAll and at the back for
// decEncLastInAll. Any other form leaves the list as it was.
void COnvifTalkStreamSinkBase::AdjustDecDescribe(Corsa::CSdpParser& sdp, uint32_t form, std::vector<DecDescribe>& list)
{
    if (form != IStreamSink::decEncFirstInAll && form != IStreamSink::decEncLastInAll) {
        FLUMEN_LOG(logError, "[%p], invalid decDescribe:%d \n", static_cast<void*>(this), static_cast<int>(form));
        return;
    }
    // These values stand when the SDP has no recvonly audio media; otherwise the first such media
    // replaces them.
    std::string preferred = "PCMA";
    int preferredRate = 8000;
    Corsa::CSdpHelper helper(sdp);
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        if (sdp.getSendRecvAttr(i) == Corsa::sdpRecvOnly && sdp.getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
            preferred = sdp.getPayloadName(i).substr(0, 31);
            preferredRate = helper.getSample(i);
            break;
        }
    }
    const bool first = form == IStreamSink::decEncFirstInAll;
    std::deque<DecDescribe> queue;
    bool haveMatch = false;
    DecDescribe match;
    // With PCMA/8000 preferred, the list PCMU/8000, PCMA/16000, PCMA/8000 becomes PCMA/8000,
    // PCMA/16000, PCMU/8000 in the first form and the exact reverse in the last form.
    for (const DecDescribe& d : list) {
        if (d.name == preferred && d.frequency == preferredRate) {
            // Held back until the loop ends, so that no later push can displace it from its end of
            // the queue. A repeated exact match replaces the earlier one.
            match = d;
            haveMatch = true;
        } else if (d.name == preferred) {
            first ? queue.push_front(d) : queue.push_back(d);
        } else {
            first ? queue.push_back(d) : queue.push_front(d);
        }
    }
    if (haveMatch)
        first ? queue.push_front(match) : queue.push_back(match);
    list.assign(queue.begin(), queue.end());

    std::set<int> used;
    int candidate = 100;
    // The first codec visited with a number keeps it, and a later one with the same number gets
    // the next free one from 100 up. Payloads 8, 8, 0, 8 become 8, 100, 0, 101.
    auto visit = [&](DecDescribe& d) {
        if (used.count(d.payload)) {
            int n = candidate;
            while (used.count(n))
                ++n;
            d.payload = n;
            candidate = n + 1;
        }
        used.insert(d.payload);
    };
    if (first) {
        for (DecDescribe& d : list)
            visit(d);
    } else {
        // The best fit is at the back here, so walking backwards visits it first and lets it keep
        // its own number.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            visit(*it);
    }
}

} // namespace Ostrel::Flumen
