/*
 * Reads one table entry that sends a channel to a network address, and hands its values out after
 * all of them have passed.
 */
#include "relay/ChannelTable.h"

namespace Host {

bool parseChannelTarget(const Json::Value& value, int& channel, std::string& address, int& port, bool& enabled,
                        std::string& why)
{
    enabled = false;
    if (!value.isObject()) {
        why = "not an object";
        return false;
    }
    enabled = value["Enable"].isBool() && value["Enable"].asBool();
    // A disabled entry succeeds with its other fields unread, so it may be incomplete without
    // causing a warning.
    if (!enabled)
        return true;
    if (!value["Channel"].isInt() || value["Channel"].asInt() < 1) {
        why = "\"Channel\" must be a channel number from 1";
        return false;
    }
    if (!value["Address"].isString() || value["Address"].asString().empty()) {
        why = "\"Address\" missing";
        return false;
    }
    if (!value["Port"].isInt() || value["Port"].asInt() < 1 || value["Port"].asInt() > 65535) {
        why = "\"Port\" must be 1 to 65535";
        return false;
    }
    // On any refusal above, these three outputs keep the caller's values.
    channel = value["Channel"].asInt();
    address = value["Address"].asString();
    port = value["Port"].asInt();
    return true;
}

} // namespace Host
