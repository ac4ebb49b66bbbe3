#pragma once

#include "components/HostComponents.h"

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>

// A host for the library's tests: configuration tables in a fresh folder and
// inputs that say which encoders exist, without media files behind them.
class FakeInputs : public Host::IMediaInputs {
public:
    int video = 1;
    int audio = 1;
    // (channel, stream) pairs with a video encoder, (channel, stream type) with audio.
    std::set<std::pair<int, int>> videoEncoders{{0, 0}};
    std::set<std::pair<int, int>> audioEncoders;
    std::function<bool(int, int)> anyVideo;  // when set, decides instead of videoEncoders

    int videoInputCount() const override { return video; }
    int audioInputCount() const override { return audio; }
    Host::CLiveStream* videoStream(int, int) const override { return nullptr; }
    Host::CLiveStream* audioStream(int, int) const override { return nullptr; }
    bool hasVideo(int c, int s) const override { return anyVideo ? anyVideo(c, s) : videoEncoders.count({c, s}) > 0; }
    bool hasAudio(int c, int s) const override { return audioEncoders.count({c, s}) > 0; }
};

class TestHost {
public:
    explicit TestHost(Host::CHostComponents::Product product = {})
        : m_folder(makeFolder()), m_components(tablesIn(m_folder), inputs, std::move(product))
    {
    }
    ~TestHost()
    {
        m_components.unregisterAll();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void registerAll() { m_components.registerAll(); }
    void unregisterAll() { m_components.unregisterAll(); }
    Host::CHostComponents& components() { return m_components; }
    Host::CConfigManager& config() { return m_components.configManager(); }
    Host::CConfigTables& tables() { return m_tables; }

    FakeInputs inputs;

private:
    static std::string makeFolder()
    {
        static int counter = 0;
        std::random_device random;
        auto path = std::filesystem::temp_directory_path() /
                    ("flumen-host-" + std::to_string(random()) + "-" + std::to_string(counter++));
        return path.string();
    }
    Host::CConfigTables& tablesIn(const std::string& folder)
    {
        m_tables.setFolder(folder);
        return m_tables;
    }

    std::string m_folder;
    Host::CConfigTables m_tables;
    Host::CHostComponents m_components;
};
