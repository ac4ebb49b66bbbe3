#include "Config/ConfigRecordReader.h"

#include "Config/JsonRead.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <json/writer.h>

#include <new>

namespace Ostrel::Flumen {

using namespace JsonRead;

Memory::TSharedPtr<CRtspConfig> readRtspConfig(const Json::Value& table)
{
    auto record = std::make_shared<CRtspConfig>();
    record->enable = readBool(table, "Enable");
    record->port = readInt(table, "Port");
    const Json::Value& rtp = member(table, "RTP");
    record->rtpStartPort = readInt(rtp, "StartPort");
    record->rtpEndPort = readInt(rtp, "EndPort");
    record->maxConnections = readInt(table, "MaxConnections");
    return record;
}

Memory::TSharedPtr<CQosConfig> readQosConfig(const Json::Value& table)
{
    auto record = std::make_shared<CQosConfig>();
    record->liveVideo = readInt(table, "LiveVideo");
    return record;
}

Memory::TSharedPtr<CNtpConfig> readNtpConfig(const Json::Value& table)
{
    auto record = std::make_shared<CNtpConfig>();
    record->timeZone = readInt(table, "TimeZone");
    return record;
}

Memory::TSharedPtr<CRemoteChannelsConfig> readRemoteChannelsConfig(const Json::Value& table)
{
    auto record = std::make_shared<CRemoteChannelsConfig>();
    if (!isNonEmptyArray(table)) {
        return record;
    }
    record->count = static_cast<int32_t>(table.size());
    record->entries.resize(table.size());
    for (Json::ArrayIndex i = 0; i < table.size(); ++i) {
        RemoteChannelConfig& entry = record->entries[i];
        entry.enable = readBool(table[i], "Enable");
        entry.device = readString(table[i], "Device");
        entry.channel = readInt(table[i], "Channel");
    }
    return record;
}

namespace {

bool isPrivateProtocol(const std::string& type)
{
    return type == "Ostrel3" || type == "Ostrel2" || type == "Private3" || type == "Private2" || type == "Private";
}

} // namespace

Memory::TSharedPtr<CRemoteDevicesConfig> readRemoteDevicesConfig(const Json::Value& table)
{
    auto record = std::make_shared<CRemoteDevicesConfig>();
    if (!table.isObject()) {
        return record;
    }
    const Json::Value::Members names = table.getMemberNames();  // ascending name order
    record->count = static_cast<int32_t>(names.size());
    record->entries.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const Json::Value& device = table[names[i]];
        RemoteDeviceConfig& entry = record->entries[i];
        entry.name = names[i];
        entry.userName = readString(device, "UserName");
        entry.password = readString(device, "Password");
        entry.address = readString(device, "Address");
        entry.protocolType = readString(device, "ProtocolType");
        if (isPrivateProtocol(entry.protocolType)) {
            entry.port = readInt(device, "Port");
        } else if (entry.protocolType == "General") {
            entry.port = readInt(device, "RtspPort");
        } else {
            entry.port = readInt(device, "HttpPort");
        }
        const Json::Value& input = element(member(device, "VideoInputs"), 0);
        const Json::Value& serviceType = member(input, "ServiceType");
        entry.serviceType = serviceType.isNull() ? std::string("AUTO") : readString(serviceType);
        if (RemoteDeviceConfig::streamsNamedByUrl(entry.protocolType)) {
            entry.mainStreamUrl = readString(input, "MainStreamUrl");
            entry.extraStreamUrl = readString(input, "ExtraStreamUrl");
        }
    }
    return record;
}

namespace {

void readEncodeEntry(const Json::Value& format, int32_t channel, int32_t subStream, EncodeChannelConfig& entry)
{
    const Json::Value& video = member(format, "Video");
    entry.channel = channel;
    entry.subStream = subStream;
    entry.svc = readInt(video, "SVCTLayer") > 1;
    entry.bitRate = readInt(video, "BitRate");
    entry.vbr = readString(video, "BitRateControl") == "VBR" ? 1 : 0;
}

} // namespace

Memory::TSharedPtr<CEncodeConfig> readEncodeConfig(const Json::Value& table, const void* owner)
{
    FLUMEN_LOG(logDebug, "[%p], Encode config is %s\n", owner, redactForLog(Json::FastWriter().write(table)).c_str());
    if (!isNonEmptyArray(table)) {
        return nullptr;
    }
    int64_t count = 0;
    for (Json::ArrayIndex c = 0; c < table.size(); ++c) {
        if (table[c].isObject() && table[c].isMember("MainFormat")) {
            count += 1;
        }
        const Json::Value& extra = member(table[c], "ExtraFormat");
        if (isNonEmptyArray(extra)) {
            count += extra.size();
        }
    }
    if (count < 1 || count > INT32_MAX) {
        FLUMEN_LOG(logError, "[%p], Encode config is empty\n", owner);
        return nullptr;
    }
    auto record = std::make_shared<CEncodeConfig>();
    record->entries.reserve(static_cast<size_t>(count));
    for (Json::ArrayIndex c = 0; c < table.size(); ++c) {
        const Json::Value& channel = table[c];
        if (channel.isObject() && channel.isMember("MainFormat")) {
            EncodeChannelConfig entry;
            readEncodeEntry(element(member(channel, "MainFormat"), 0), static_cast<int32_t>(c), 0, entry);
            record->entries.push_back(entry);
        }
        const Json::Value& extra = member(channel, "ExtraFormat");
        if (isNonEmptyArray(extra)) {
            for (Json::ArrayIndex k = 0; k < extra.size(); ++k) {
                EncodeChannelConfig entry;
                readEncodeEntry(extra[k], static_cast<int32_t>(c), static_cast<int32_t>(k + 1), entry);
                record->entries.push_back(entry);
            }
        }
    }
    record->count = static_cast<int32_t>(record->entries.size());
    return record;
}

const Json::Value& encodeFormatOf(const Json::Value& table, int channel, int format)
{
    if (channel < 0 || format < 0) {
        return nullValue();
    }
    const Json::Value& streams = member(element(table, static_cast<Json::ArrayIndex>(channel)),
                                        format == 0 ? "MainFormat" : "ExtraFormat");
    const Json::Value& found = element(streams, static_cast<Json::ArrayIndex>(format == 0 ? 0 : format - 1));
    return found.isObject() ? found : nullValue();
}

Memory::TSharedPtr<CPliantAdaptorConfig> readPliantAdaptorConfig(const Json::Value& table, const void* owner)
{
    auto record = std::make_shared<CPliantAdaptorConfig>();
    record->count = isNonEmptyArray(table) ? table.size() : 0;
    FLUMEN_LOG(logDebug, "[%p], AutoAdaptorConfig is %s\n", owner, redactForLog(Json::FastWriter().write(table)).c_str());
    record->flags.resize(record->count);
    for (uint32_t c = 0; c < record->count; ++c) {
        PliantAdaptChannelConfig& flags = record->flags[c];
        const Json::Value& main = member(table[c], "MainFormat");
        if (main.isArray()) {
            flags.main = readBool(element(main, 0), "AdaptEnable");
        }
        const Json::Value& extra = member(table[c], "ExtraFormat");
        if (extra.isArray()) {
            for (Json::ArrayIndex k = 0; k < extra.size() && k < 4; ++k) {
                flags.extra[k] = readBool(extra[k], "AdaptEnable");
            }
        }
    }
    return record;
}

} // namespace Ostrel::Flumen
