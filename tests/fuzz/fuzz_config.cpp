// Configuration tables as a host might hand them over, any shape at all:
// every update and verify procedure of the configuration supplier, the
// record readers behind them, and the multicast senders' "Encode" readers.
// A table reader that throws or aborts is a crash here. The text goes
// through the library's own JSON parse, which takes peers' reply bodies too.
#include "Config/ConfigRecordReader.h"
#include "Config/ConfigSupplier.h"
#include "Config/ConfigVerify.h"
#include "Config/JsonRead.h"
#include "Config/MulticastConfigReader.h"
#include "Corsa/PrintLog.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "HostFixture.h"
#include "QuickMulticast/QuickMulticast.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Ostrel::Flumen;

namespace {

struct Sink {
    int onConfig(const std::string&, const Memory::TSharedPtr<IConfigItems>&) { return 0; }
};

using Member = void (CConfigSupplier::*)(const Json::Value&, int&);
const Member procedures[] = {
    &CConfigSupplier::onRtspConfigUpdate,          &CConfigSupplier::onQosConfigUpdate,
    &CConfigSupplier::onNtpConfigUpdate,           &CConfigSupplier::onMulticastConfigUpdate,
    &CConfigSupplier::onMultiRTPAVConfigUpdate,    &CConfigSupplier::onMultiRTPOXConfigUpdate,
    &CConfigSupplier::onMultiPSConfigUpdate,       &CConfigSupplier::onMultiHPVConfigUpdate,
    &CConfigSupplier::onRemoteChannelConfigUpdate, &CConfigSupplier::onRemoteDeviceConfigUpdate,
    &CConfigSupplier::onEncodeConfigUpdate,        &CConfigSupplier::onPliantAdaptorConfigUpdate,
    &CConfigSupplier::onRTSPConfigVerify,          &CConfigSupplier::onMulticastConfigVerify,
    &CConfigSupplier::onMultiRTPAVConfigVerify,    &CConfigSupplier::onMultiRTPOXConfigVerify,
    &CConfigSupplier::onMultiPSConfigVerify,
};

TestHost* host = nullptr;
CConfigSupplier* supplier = nullptr;
Sink sink;
CQuickMulticast* quick[3] = {};

// The value in the places the readers look for one: as the table, as a
// channel element, as a stream format, as a multicast part.
Json::Value placed(const Json::Value& value, uint8_t how)
{
    switch (how % 5) {
    case 0:
        return value;
    case 1: {
        Json::Value table(Json::arrayValue);
        table.append(value);
        return table;
    }
    case 2: {
        Json::Value channel;
        channel["MainFormat"].append(value);
        channel["ExtraFormat"].append(value);
        channel["ExtraFormat"].append(value);
        channel["Main"] = value;
        channel["Extra1"] = value;
        Json::Value table(Json::arrayValue);
        table.append(channel);
        return table;
    }
    case 3: {
        Json::Value table;
        table["RTP"] = value;
        table["TS"] = value;
        table["UDP"] = value;
        table["Port"] = value;
        return table;
    }
    default: {
        Json::Value format;
        format["Video"] = value;
        format["Audio"] = value;
        Json::Value channel;
        channel["MainFormat"].append(format);
        channel["ExtraFormat"].append(format);
        Json::Value table(Json::arrayValue);
        table.append(channel);
        return table;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    host = new TestHost();
    host->registerAll();
    supplier = CConfigSupplier::createConfigSupplier();
    if (!supplier)
        return -1;
    for (const char* name : {cfgRtsp, cfgQos, cfgNtp, cfgMulticast, cfgRemoteChannel, cfgRemoteDevice, cfgEncode,
                             cfgPliantAdaptEncode})
        supplier->registerConfigObserver(name, CConfigSupplier::Observer(&Sink::onConfig, &sink));
    for (uint32_t s = 0; s < 3; ++s)
        quick[s] = new CQuickMulticast(0, s, 0xF022u, s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    const char* begin = reinterpret_cast<const char*>(data + 1);
    Json::Value value;
    if (!JsonRead::parseText(std::string_view(begin, size - 1), value))
        value = Json::Value(std::string(begin, size - 1));
    const Json::Value table = placed(value, how);

    for (Member procedure : procedures) {
        int result = 0;
        (supplier->*procedure)(table, result);
    }
    (void)readRtspConfig(table);
    (void)readRemoteDevicesConfig(table);
    (void)readEncodeConfig(table, nullptr);
    (void)readPliantAdaptorConfig(table, nullptr);
    for (int channel = -1; channel < 2; ++channel)
        for (int format = -1; format < 5; ++format)
            (void)encodeFormatOf(table, channel, format);
    for (CQuickMulticast* sender : quick)
        sender->update_av_info(table);
    return 0;
}
