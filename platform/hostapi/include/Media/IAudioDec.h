#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Function.h"
#include "Media/IDevAudioDec.h"

namespace Media {

// "AudioDec": makes and releases the device's audio decode devices.
class IAudioDec : public Component::IUnknown {
public:
    using EventProc = Fundus::TFunction2<void, int, int>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~IAudioDec() override;

    // The decode device (channel, kind); null when there is none.
    virtual IDevAudioDec* createAudioDecDevice(int channel, int kind, EventProc proc);
    virtual bool releaseAudioDecDevice(int channel, int kind);
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

} // namespace Media
