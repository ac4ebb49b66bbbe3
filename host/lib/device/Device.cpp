#include "device/Device.h"

#include <filesystem>

namespace Host {

namespace fs = std::filesystem;

CLiveStream* CChannel::stream(int index) const
{
    if (index < 0 || index >= streamCount())
        return nullptr;
    return m_streams[static_cast<size_t>(index)].get();
}

int CChannel::addStream(const std::string& path, std::string& error)
{
    auto stream = std::make_unique<CLiveStream>(m_index, streamCount());
    if (stream->open(path) != 0) {
        error = stream->lastError();
        return -1;
    }
    m_streams.push_back(std::move(stream));
    return 0;
}

void CChannel::close()
{
    for (auto& stream : m_streams)
        stream->close();
}

CChannel* CDevice::channel(int index) const
{
    if (index < 0 || index >= channelCount())
        return nullptr;
    return m_channels[static_cast<size_t>(index)].get();
}

int CDevice::loadUsers(std::string& error)
{
    if (m_description.hasUsers)
        return m_users.load(m_description.users, error) ? 0 : -1;
    // The accounts file is kept apart from the configuration tables (its name
    // is no table name), so that no table reader ever hands out passwords.
    std::string path = m_config.folder() + "/" + accountsFileName;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        Json::Value stored;
        if (!readJsonFile(path, stored, error) || !m_users.load(stored, error)) {
            error = path + ": " + error;
            return -1;
        }
        return 0;
    }
    // First start: one administrator with a password of its own, kept in an
    // owner-only file rather than built in or printed.
    UserAccount admin;
    admin.name = "admin";
    admin.password = makeRandomPassword();
    admin.rights = {"All"};
    m_users.add(admin);
    if (!writeJsonFile(path, m_users.toJson())) {
        error = "cannot store the user accounts in " + path;
        return -1;
    }
    m_generatedPasswordFile = path;
    return 0;
}

int CDevice::load(const DeviceOptions& options, std::string& error)
{
    close();
    error.clear();
    if (m_config.setFolder(options.configFolder) != 0) {
        error = "cannot use the configuration folder " + options.configFolder;
        return -1;
    }
    std::string descriptionPath = options.descriptionPath;
    std::error_code ec;
    if (descriptionPath.empty() && fs::is_regular_file(options.configFolder + "/device.json", ec))
        descriptionPath = options.configFolder + "/device.json";
    Json::Value json;
    if (!descriptionPath.empty() && !readJsonFile(descriptionPath, json, error))
        return -1;
    if (!parseDeviceDescription(json, options.mediaFolder, m_description, error)) {
        if (!descriptionPath.empty())
            error = descriptionPath + ": " + error;
        return -1;
    }
    for (const std::string& table : m_description.configDefaults.getMemberNames())
        m_config.setDefault(table, m_description.configDefaults[table]);

    if (m_recordings.setFolder(m_description.recordingsFolder) != 0) {
        error = "cannot use the recordings folder " + m_description.recordingsFolder;
        return -1;
    }
    for (const ChannelDescription& described : m_description.channels) {
        auto channel = std::make_unique<CChannel>(channelCount(), described.name);
        for (const std::string& path : described.streams) {
            std::string why;
            if (channel->addStream(path, why) != 0) {
                error = described.name + ": " + why;
                close();
                return -1;
            }
        }
        m_channels.push_back(std::move(channel));
    }
    if (loadUsers(error) != 0) {
        close();
        return -1;
    }
    return 0;
}

void CDevice::close()
{
    for (auto& channel : m_channels)
        channel->close();
    m_channels.clear();
}

} // namespace Host
