#pragma once

#include "device/Device.h"
#include "device/LiveStream.h"

#include <Corsa/PrintLog.h>
#include <json/json.h>

#include <string>

namespace Host {

// An entry that sends a channel to a network address: "Enable", "Channel"
// (from 1), "Address" and "Port". enabled is false for a disabled entry;
// false with why for one that cannot be used.
bool parseChannelTarget(const Json::Value& value, int& channel, std::string& address, int& port, bool& enabled,
                        std::string& why);

// Walks the device table `name` of per-channel entries: each enabled one that
// parse accepts and whose channel has a stream goes to start(entry, stream,
// why), which answers whether it runs. Every entry left out is logged with
// its reason; `none` says what a table that is not a list means.
template <class Entry, class Parse, class Start>
void forEachChannelEntry(CDevice& device, const char* name, const char* none, Parse parse, Start start)
{
    Json::Value table;
    if (!device.config().get(name, table))
        return;
    if (!table.isArray()) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: the \"%s\" table is not a list; %s\n", name, none);
        return;
    }
    for (Json::ArrayIndex i = 0; i < table.size(); ++i) {
        Entry entry;
        bool enabled = false;
        std::string why;
        if (!parse(table[i], entry, enabled, why)) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"%s\" entry %u left out: %s\n", name, i, why.c_str());
            continue;
        }
        if (!enabled)
            continue;
        CChannel* channel = entry.channel <= device.channelCount() ? device.channel(entry.channel - 1) : nullptr;
        CLiveStream* stream = channel && channel->streamCount() > 0 ? channel->stream(0) : nullptr;
        if (!stream) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"%s\" entry %u left out: no channel %d\n", name, i,
                      entry.channel);
            continue;
        }
        if (!start(entry, *stream, why))
            CORSA_LOG(Corsa::logWarn, "flumen-host: \"%s\" entry %u left out: %s\n", name, i, why.c_str());
    }
}

} // namespace Host
