#pragma once

#include "components/MediaInputs.h"

#include <Component/IUnknown.h>

#include <string>

namespace Host {

// The factory of a protocol's live components (class id "Local"): a URL
// that parse reads as a zero-based channel and its stream, of a stream the
// device has, gets a component over that stream; any other URL gets none.
template <class Interface>
class TLiveComponentFactory : public Interface::IFactory {
public:
    using Parse = bool (*)(const std::string& url, int& channel, int& stream);

    TLiveComponentFactory(IMediaInputs& inputs, Parse parse) : m_inputs(inputs), m_parse(parse) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& url) override
    {
        int channel = 0, stream = 0;
        if (!m_parse(url, channel, stream)) return nullptr;
        CLiveStream* live = m_inputs.videoStream(channel, stream);
        return live ? make(live, channel) : nullptr;
    }

protected:
    virtual Component::IUnknown* make(CLiveStream* stream, int channel) = 0;

private:
    IMediaInputs& m_inputs;
    const Parse m_parse;
};

} // namespace Host
