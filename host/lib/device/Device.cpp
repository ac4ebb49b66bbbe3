#include "device/Device.h"

#include "device/OwnerOnlyFile.h"

#include <filesystem>
#include <fstream>

namespace Host {

namespace fs = std::filesystem;

namespace {

// One stream's encoding as an "Encode" table describes it.
Json::Value encodeFormatOf(const CLiveStream& stream)
{
    const MediaInfo& info = stream.info();
    Json::Value format(Json::objectValue);
    format["VideoEnable"] = info.hasVideo;
    format["AudioEnable"] = info.hasAudio;
    if (info.hasVideo) {
        format["Video"]["Compression"] = codecName(info.video.codec);
        format["Video"]["Width"] = info.video.width;
        format["Video"]["Height"] = info.video.height;
        format["Video"]["FPS"] = info.video.frameRate;
        format["Video"]["BitRateControl"] = "VBR";
    }
    if (info.hasAudio) {
        format["Audio"]["Compression"] = codecName(info.audio.codec);
        format["Audio"]["Frequency"] = info.audio.sampleRate;
    }
    return format;
}

} // namespace

Json::Value CDevice::encodeTable() const
{
    Json::Value table(Json::arrayValue);
    for (const auto& channel : m_channels) {
        Json::Value entry(Json::objectValue);
        entry["MainFormat"] = Json::Value(Json::arrayValue);
        entry["ExtraFormat"] = Json::Value(Json::arrayValue);
        for (int s = 0; s < channel->streamCount(); ++s)
            entry[s == 0 ? "MainFormat" : "ExtraFormat"].append(encodeFormatOf(*channel->stream(s)));
        table.append(entry);
    }
    return table;
}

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

int CChannel::addFedStream(const std::string& name, const MediaInfo& info, std::string& error)
{
    auto stream = std::make_unique<CLiveStream>(m_index, streamCount());
    if (stream->openFed(name, info) != 0) {
        error = stream->lastError();
        return -1;
    }
    m_streams.push_back(std::move(stream));
    return 0;
}

CChannel* CDevice::addFedChannel(const std::string& name, const std::string& streamName, const MediaInfo& info,
                                 std::string& error)
{
    auto channel = std::make_unique<CChannel>(channelCount(), name);
    if (channel->addFedStream(streamName, info, error) != 0)
        return nullptr;
    m_channels.push_back(std::move(channel));
    if (m_encodeFromStreams)
        m_config.setDefault("Encode", encodeTable());
    return m_channels.back().get();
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
    m_users.setRealm(digestRealm(realmText()));
    if (m_description.hasUsers) {
        const bool ok = m_users.load(m_description.users, error);
        // Whatever passwords the description gave are in the store as
        // derived values now; the text of the description goes.
        m_description.users = Json::Value(Json::arrayValue);
        return ok ? 0 : -1;
    }
    // The accounts file is kept apart from the configuration tables (its name
    // is no table name), so that no table reader ever hands out credentials.
    const std::string path = m_config.folder() + "/" + accountsFileName;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        Json::Value stored;
        bool tookPasswords = false;
        if (!readJsonFile(path, stored, error) || !m_users.load(stored, error, &tookPasswords)) {
            error = path + ": " + error;
            return -1;
        }
        // A file from before the store kept derived values only: rewrite it
        // so that no password stays on disk.
        if (tookPasswords && !writeJsonFile(path, m_users.toJson())) {
            error = "cannot rewrite the user accounts in " + path;
            return -1;
        }
        return 0;
    }
    // First start: one administrator with a random password, which is handed
    // to the operator once in an owner-only file (never built in, never
    // logged); the accounts file holds only the derived values.
    std::string password = makeRandomPassword();
    const bool made = m_users.add("admin", password, {"All"});
    if (!made || !writeJsonFile(path, m_users.toJson())) {
        wipeSecret(password);
        error = "cannot store the user accounts in " + path;
        return -1;
    }
    const std::string passwordPath = m_config.folder() + "/" + initialPasswordFileName;
    const bool written = writeOwnerOnlyFile(passwordPath, password + "\n");
    wipeSecret(password);
    if (!written) {
        // An administrator nobody knows the password of would lock the
        // operator out for good: start over next time instead.
        fs::remove(path, ec);
        error = "cannot write the initial administrator password to " + passwordPath;
        return -1;
    }
    m_generatedPasswordFile = passwordPath;
    return 0;
}

int CDevice::load(const DeviceOptions& options, std::string& error)
{
    close();
    error.clear();
    m_generatedPasswordFile.clear();
    if (m_config.setFolder(options.configFolder) != 0) {
        error = "cannot use the configuration folder " + options.configFolder;
        return -1;
    }
    // A table file the operator broke stops the start: running on defaults
    // would serve what the operator did not ask for, and the file would be
    // written over at the first change of its table.
    const std::vector<CConfigTables::Unreadable> unreadable = m_config.unreadableFiles();
    if (!unreadable.empty()) {
        error = "configuration tables that cannot be read (each is left as it is; mend or remove it, then start "
                "again):";
        for (const CConfigTables::Unreadable& table : unreadable)
            error += (&table == &unreadable.front() ? " " : "; ") + table.why;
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
    bool recordingsBesideChannel = false;
    if (!options.channelFiles.empty()) {
        // The file the operator named, not what follows from it, is what to mend.
        for (const std::string& file : options.channelFiles)
            if (!fs::is_regular_file(file, ec)) {
                error = "no media file " + file + " (--channel)";
                return -1;
            }
        m_description.channels.clear();
        for (const std::string& file : options.channelFiles)
            m_description.channels.push_back(
                {"Channel " + std::to_string(m_description.channels.size() + 1), {file}});
        if (options.mediaFolder.empty()) {
            const fs::path folder = fs::path(options.channelFiles.front()).parent_path();
            m_description.recordingsFolder = folder.empty() ? "." : folder.string();
            recordingsBesideChannel = true;
        }
    }
    for (const std::string& table : m_description.configDefaults.getMemberNames())
        m_config.setDefault(table, m_description.configDefaults[table]);
    // The RTSP service needs the time settings table; UTC unless the
    // description says otherwise.
    Json::Value ntp;
    if (!m_config.getDefault("NTP", ntp)) {
        ntp["TimeZone"] = 0;
        m_config.setDefault("NTP", ntp);
    }

    if (m_recordings.setFolder(m_description.recordingsFolder) != 0) {
        error = "cannot use the recordings folder " + m_description.recordingsFolder;
        if (recordingsBesideChannel)
            error += " (the folder of --channel " + options.channelFiles.front() + "; --media DIR names another)";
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
    // The encodings are what the files hold, unless the description says otherwise.
    Json::Value encode;
    m_encodeFromStreams = !m_config.getDefault("Encode", encode);
    if (m_encodeFromStreams)
        m_config.setDefault("Encode", encodeTable());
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
