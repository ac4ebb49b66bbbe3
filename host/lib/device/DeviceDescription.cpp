/*
 * Turns the description's JSON into a DeviceDescription, checking types as it goes and stopping at
 * the first member that is wrong. Text members pass through readText, which leaves the default
 * standing when the key is absent, and file names through inFolder, which places them under the
 * media folder. No file is opened here, so a description can parse well and still name files that
 * do not exist. After a failure the result may be partly filled and is not to be used.
 */
#include "device/DeviceDescription.h"

#include "device/BareName.h"

namespace Host {

namespace {

std::string inFolder(const std::string& folder, const std::string& name)
{
    // With the folder "media", "a.mp4" becomes "media/a.mp4", while "/srv/a.mp4" stays as it is.
    if (name.empty() || name[0] == '/' || folder.empty())
        return name;
    return folder + "/" + name;
}

bool readText(const Json::Value& json, const char* key, std::string& out, std::string& error)
{
    const Json::Value& value = json[key];
    // A const lookup gives null for a missing key, so an absent member and an explicit null both
    // keep what out already holds.
    if (value.isNull())
        return true;
    if (!value.isString()) {
        error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    out = value.asString();
    return true;
}

} // namespace

bool parseDeviceDescription(const Json::Value& json, const std::string& mediaFolder, DeviceDescription& out,
                            std::string& error)
{
    // Starts from the defaults, so that nothing of an earlier description survives a second load.
    out = DeviceDescription();
    out.recordingsFolder = mediaFolder;
    out.configDefaults = Json::Value(Json::objectValue);
    if (!json.isNull() && !json.isObject()) {
        error = "the device description is not an object";
        return false;
    }
    if (json.isObject()) {
        if (!readText(json, "Name", out.name, error) || !readText(json, "SerialNumber", out.serialNumber, error))
            return false;
        std::string recordings;
        if (!readText(json, "Recordings", recordings, error))
            return false;
        if (!recordings.empty())
            out.recordingsFolder = inFolder(mediaFolder, recordings);

        const Json::Value& channels = json["Channels"];
        if (!channels.isNull() && !channels.isArray()) {
            error = "\"Channels\" is not a list";
            return false;
        }
        for (const Json::Value& entry : channels) {
            ChannelDescription channel;
            // Numbered by the channels accepted so far: with two in the list, an unnamed third is
            // "Channel 3".
            channel.name = "Channel " + std::to_string(out.channels.size() + 1);
            if (!entry.isObject() || !readText(entry, "Name", channel.name, error)) {
                // An entry that is no object never reaches readText, so error must come in empty
                // from the caller for this message to be set.
                if (error.empty())
                    error = "a channel is not an object";
                return false;
            }
            const Json::Value& streams = entry["Streams"];
            if (!streams.isArray() || streams.empty()) {
                error = "channel \"" + channel.name + "\" names no stream files";
                return false;
            }
            for (const Json::Value& stream : streams) {
                if (!stream.isString() || stream.asString().empty()) {
                    error = "a stream of channel \"" + channel.name + "\" is not a file name";
                    return false;
                }
                channel.streams.push_back(inFolder(mediaFolder, stream.asString()));
            }
            out.channels.push_back(std::move(channel));
        }

        // Presence alone counts here: an empty list still sets hasUsers, and an explicit null is
        // an error.
        if (json.isMember("Users")) {
            if (!json["Users"].isArray()) {
                error = "\"Users\" is not a list";
                return false;
            }
            out.hasUsers = true;
            out.users = json["Users"];
        }
        const Json::Value& config = json["Config"];
        if (!config.isNull()) {
            if (!config.isObject()) {
                error = "\"Config\" is not an object";
                return false;
            }
            for (const std::string& table : config.getMemberNames()) {
                // Checked here because setDefault turns such a name down with a bare false,
                // whereas this names it to the operator.
                if (!isBareName(table)) {
                    error = "\"" + table + "\" is not a usable table name";
                    return false;
                }
                out.configDefaults[table] = config[table];
            }
        }
    }
    // Reached without a description, without "Channels" and with an empty list alike, so a parsed
    // device has at least one channel.
    if (out.channels.empty()) {
        ChannelDescription channel;
        channel.name = "Channel 1";
        channel.streams.push_back(inFolder(mediaFolder, "default.mp4"));
        out.channels.push_back(channel);
    }
    return true;
}

} // namespace Host
