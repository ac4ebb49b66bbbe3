#pragma once

#include "device/ConfigTables.h"
#include "device/DeviceDescription.h"
#include "device/LiveStream.h"
#include "device/Recordings.h"
#include "device/UserAccounts.h"

#include <memory>
#include <string>
#include <vector>

namespace Host {

// One input of the device: its live streams (main first, then sub streams).
class CChannel {
public:
    CChannel(int index, std::string name) : m_index(index), m_name(std::move(name)) {}

    int index() const { return m_index; }  // zero-based
    const std::string& name() const { return m_name; }
    int streamCount() const { return static_cast<int>(m_streams.size()); }
    // Null for a stream the channel does not have.
    CLiveStream* stream(int index) const;

    int addStream(const std::string& path, std::string& error);
    // A stream whose frames are fed from outside (see CLiveStream::openFed).
    int addFedStream(const std::string& name, const MediaInfo& info, std::string& error);
    void close();

private:
    int m_index;
    std::string m_name;
    std::vector<std::unique_ptr<CLiveStream>> m_streams;
};

struct DeviceOptions {
    std::string mediaFolder;       // where default.mp4 and the clips are
    std::string configFolder;      // configuration tables (created when missing)
    std::string descriptionPath;   // device description; empty: <config>/device.json if there
    // Media files that become channels 1..N in place of the description's
    // channels (as given: relative to the working folder). Without a media
    // folder, the recordings are the first file's folder.
    std::vector<std::string> channelFiles;
};

// The device model the sample host serves: channels playing media files,
// recordings, user accounts and configuration tables. Built once at start-up
// by load() on the main thread; afterwards the parts are used from any
// thread (each guards itself). close() ends the streams' threads.
class CDevice {
public:
    CDevice() = default;
    ~CDevice() { close(); }
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // 0, or -1 with `error` (unreadable description or configuration table
    // file, a stream file that cannot be played, a folder that cannot be
    // used).
    int load(const DeviceOptions& options, std::string& error);
    void close();

    const DeviceDescription& description() const { return m_description; }
    int channelCount() const { return static_cast<int>(m_channels.size()); }
    // Zero-based; null for a channel the device does not have.
    CChannel* channel(int index) const;
    // A channel after the loaded ones whose main stream is fed from outside
    // (a network source); on the main thread, before the services start.
    // The "Encode" table includes it unless the description gives that table.
    // Null with error when info cannot be carried.
    CChannel* addFedChannel(const std::string& name, const std::string& streamName, const MediaInfo& info,
                            std::string& error);

    CRecordings& recordings() { return m_recordings; }
    CUserAccounts& users() { return m_users; }
    CConfigTables& config() { return m_config; }

    // The text of the realm Digest logins are made for ("Login to " + it):
    // the serial number, which is also the device id the host components give.
    const std::string& realmText() const { return m_description.serialNumber; }

    // The "Encode" table of the channels' streams (main stream, then the
    // extra ones), the default of that table unless the description gives one.
    Json::Value encodeTable() const;

    // The owner-only file holding the administrator password made at first
    // start, for the operator to read and delete (empty when none was made).
    const std::string& generatedPasswordFile() const { return m_generatedPasswordFile; }

private:
    int loadUsers(std::string& error);

    static constexpr const char* accountsFileName = ".accounts.json";
    static constexpr const char* initialPasswordFileName = "initial-admin-password";

    DeviceDescription m_description;
    std::vector<std::unique_ptr<CChannel>> m_channels;
    CRecordings m_recordings;
    CUserAccounts m_users;
    CConfigTables m_config;
    std::string m_generatedPasswordFile;
    bool m_encodeFromStreams = false; // the "Encode" default is encodeTable()
};

} // namespace Host
