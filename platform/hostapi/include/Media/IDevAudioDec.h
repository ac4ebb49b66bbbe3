#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"

#include <json/value.h>

#include <cstdint>

namespace Media {

// One audio decode device of the device (made by "AudioDec"): takes encoded
// audio frames and plays them.
class IDevAudioDec : public Component::IUnknown {
public:
    ~IDevAudioDec() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool start();
    virtual bool stop();
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10(); // the host's own
    virtual bool hostOperation11(); // the host's own
    // One audio frame (a private frame), with the playing volume.
    virtual bool putBuffer(const uint8_t* data, int length, float volume);
    virtual bool hostOperation13(); // the host's own
    virtual bool hostOperation14(); // the host's own
    virtual bool hostOperation15(); // the host's own
    // The talk configuration in talkConfig ({"Compression", "Frequency", "Mode"}).
    virtual bool getTalkConfig(Json::Value& reserved, Json::Value& talkConfig);
    // Every accepted configuration, as an array of talk configurations.
    virtual bool getDecoderConfigs(Json::Value& configs);
    FUNDUS_RESERVED_SLOTS(16)
};

} // namespace Media
