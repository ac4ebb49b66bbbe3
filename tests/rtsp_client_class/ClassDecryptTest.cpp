// The stream decryption a host chooses through the exported class's options:
// each option creates its stream modifier (by class id, with its text),
// hands it the record, and the decryption state the host reads back follows.
#include "ClassTestSupport.h"

#include "Flumen/IStreamModifier.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "Fundus/Version.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace ClassTest;
using namespace Ostrel::Flumen;

namespace {

// What the host's modifiers of one class saw.
struct ModifierLog {
    std::mutex mutex;
    std::vector<std::string> createdWith; // the factory's text, per instance
    std::vector<std::string> records;     // what init was given, per call
    bool initAnswer = true;
    bool encrypted = true; // getEncryptFlag's answer
};

class CLoggedModifier : public IStreamModifier {
public:
    explicit CLoggedModifier(std::shared_ptr<ModifierLog> log) : m_log(std::move(log)) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CLoggedModifier", 1, 0, 0, "", ""); }
    bool init(void* config, int length) override
    {
        std::lock_guard hold(m_log->mutex);
        m_log->records.emplace_back(static_cast<const char*>(config), static_cast<size_t>(length));
        return m_log->initAnswer;
    }
    bool getEncryptFlag(bool& encrypted) override
    {
        std::lock_guard hold(m_log->mutex);
        encrypted = m_log->encrypted;
        return true;
    }

private:
    ~CLoggedModifier() override = default;
    std::shared_ptr<ModifierLog> m_log;
};

class CLoggedModifierFactory : public IStreamModifier::IFactory {
public:
    CLoggedModifierFactory(const char* classId, std::shared_ptr<ModifierLog> log) : m_classId(classId), m_log(log) {}
    const char* getClassID() override { return m_classId; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& text) override
    {
        {
            std::lock_guard hold(m_log->mutex);
            m_log->createdWith.push_back(text);
        }
        return new CLoggedModifier(m_log);
    }

private:
    const char* m_classId;
    std::shared_ptr<ModifierLog> m_log;
};

struct DecryptCase {
    const char* name;
    int option;
    const char* classId;
    int recordLength;
    const char* createText;
    int32_t state;
};

class Decrypt : public ::testing::TestWithParam<DecryptCase> {
protected:
    void SetUp() override
    {
        factory = std::make_unique<CLoggedModifierFactory>(GetParam().classId, log);
        ASSERT_TRUE(factory->registerFactory(IStreamModifier::IFactory::iid()));
        session = std::make_unique<CHandle>(CRtspClientSession::create(1, false));
        uint8_t on = 1;
        ASSERT_EQ((*session)->setConfig(clientConfigStreamVerifyEnable, &on, 1), 0);
    }
    void TearDown() override
    {
        session.reset();
        EXPECT_TRUE(waitEnginesGone(10s)); // the modifiers are gone with their engine
        factory->unregisterFactory(IStreamModifier::IFactory::iid());
    }

    // The option's record: for the fifth scheme two Base64 fields (64 and
    // 256 bytes), else the record's own bytes.
    std::vector<uint8_t> record() const
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(GetParam().recordLength));
        if (GetParam().option == clientConfigPVEncrypt5) {
            Utils::base64Encode(reinterpret_cast<char*>(bytes.data()), 64,
                                "first key", 9);
            Utils::base64Encode(reinterpret_cast<char*>(bytes.data()) + 64, 256,
                                "second key", 10);
        } else {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        return bytes;
    }

    int setOption(const std::vector<uint8_t>& bytes)
    {
        return (*session)->setConfig(GetParam().option, bytes.data(), static_cast<int>(bytes.size()));
    }

    int32_t decryptState()
    {
        StreamVerifyInfo info{};
        EXPECT_EQ((*session)->getStreamVerifyInfo(&info), 0);
        return info.decryptState;
    }

    std::shared_ptr<ModifierLog> log = std::make_shared<ModifierLog>();
    std::unique_ptr<CLoggedModifierFactory> factory;
    std::unique_ptr<CHandle> session;
};

TEST_P(Decrypt, OptionCreatesItsModifierAndReportsItsState)
{
    const auto bytes = record();
    ASSERT_EQ(decryptState(), StreamDecryptState::none);
    ASSERT_EQ(setOption(bytes), 0);
    EXPECT_EQ(decryptState(), GetParam().state);
    {
        std::lock_guard hold(log->mutex);
        ASSERT_EQ(log->createdWith.size(), 1u);
        EXPECT_EQ(log->createdWith[0], GetParam().createText);
        ASSERT_EQ(log->records.size(), 1u);
        const std::string& given = log->records[0];
        if (GetParam().option == clientConfigPVEncrypt5) {
            // The two fields decoded into one key record of 324 bytes.
            ASSERT_EQ(given.size(), 324u);
            EXPECT_EQ(given.substr(0, 10), std::string("first key\0", 10));
            EXPECT_EQ(given.substr(64, 11), std::string("second key\0", 11));
            EXPECT_EQ(given.substr(320), std::string(4, '\0'));
        } else {
            EXPECT_EQ(given, std::string(bytes.begin(), bytes.end()));
        }
    }
    // A second option of the kind keeps the first modifier.
    ASSERT_EQ(setOption(bytes), 0);
    {
        std::lock_guard hold(log->mutex);
        EXPECT_EQ(log->createdWith.size(), 1u);
        EXPECT_EQ(log->records.size(), 1u);
    }
    EXPECT_EQ(decryptState(), GetParam().state);
    // A stream the modifier finds unencrypted reads as not decrypted.
    {
        std::lock_guard hold(log->mutex);
        log->encrypted = false;
    }
    EXPECT_EQ(decryptState(), StreamDecryptState::none);
}

TEST_P(Decrypt, RefusedRecordLeavesTheStateUnchanged)
{
    {
        std::lock_guard hold(log->mutex);
        log->initAnswer = false;
    }
    // setConfig takes the option whatever the modifier made of it.
    ASSERT_EQ(setOption(record()), 0);
    EXPECT_EQ(decryptState(), StreamDecryptState::none);
    std::lock_guard hold(log->mutex);
    EXPECT_EQ(log->createdWith.size(), 1u);
    EXPECT_EQ(log->records.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, Decrypt,
    ::testing::Values(DecryptCase{"OXEncrypt3", clientConfigOXEncrypt3, "Local.OXEncrypt3", 340, "encrypt=3",
                                  StreamDecryptState::oxEncrypt3},
                      DecryptCase{"OXEncrypt4", clientConfigOXEncrypt4, "Local.OXEncrypt4", 80, "encrypt=4",
                                  StreamDecryptState::oxEncrypt4},
                      DecryptCase{"ZLVEncrypt", clientConfigZLVEncrypt, "Local.ZLVEncrypt", 312, "encrypt=2",
                                  StreamDecryptState::zlvEncrypt},
                      // The host's scheme: created with the session's URL content, none before init.
                      DecryptCase{"Encrypt5", clientConfigPVEncrypt5, "Local.Encrypt5", 324, "",
                                  StreamDecryptState::pvEncrypt5}),
    [](const ::testing::TestParamInfo<DecryptCase>& info) { return std::string(info.param.name); });

} // namespace
