#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace Host {

struct ChannelDescription {
    std::string name;
    std::vector<std::string> streams; // media files: main stream first, then sub streams
};

// What the device is, read from a small JSON file; every member has a default,
// so no file at all describes a device with one channel playing default.mp4:
//
//   {
//     "Name": "Flumen sample host",
//     "SerialNumber": "FLUMEN-0001",
//     "Channels": [ { "Name": "Channel 1", "Streams": ["default.mp4"] } ],
//     "Recordings": "",          (folder; default the media folder)
//     "Users": [ { "Name": "admin", "Password": "...", "Rights": ["All"] } ],
//     "Config": { "RTSP": { ... } }   (table defaults)
//   }
//
// Relative file and folder names are taken from the media folder. Without
// "Users" the device keeps its accounts in <config>/.accounts.json (owner
// only, out of reach of the table readers), made at first start with one
// "admin" account and a random password (there is no built-in one).
struct DeviceDescription {
    std::string name = "Flumen sample host";
    std::string serialNumber = "FLUMEN-0001";
    std::vector<ChannelDescription> channels;
    std::string recordingsFolder;
    bool hasUsers = false;
    Json::Value users;          // array, when hasUsers
    Json::Value configDefaults; // object: table name -> default
};

// Fills `out` from the description's JSON (null for none) and the media
// folder; false with `error` when a member has the wrong type.
bool parseDeviceDescription(const Json::Value& json, const std::string& mediaFolder, DeviceDescription& out,
                            std::string& error);

} // namespace Host
