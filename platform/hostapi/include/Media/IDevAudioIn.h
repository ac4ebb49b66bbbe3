#pragma once

#include "Component/IUnknown.h"

namespace Media {

// The device's audio inputs; the factory answers their number.
class IDevAudioIn : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
        // Number of audio inputs.
        virtual bool getChannelCount(int& count);
    };

    ~IDevAudioIn() override;

    // Reserved: keep the operation table's size when operations are added.
    virtual bool rev_func32();
    virtual bool rev_func31();
    virtual bool rev_func30();
    virtual bool rev_func29();
    virtual bool rev_func28();
    virtual bool rev_func27();
    virtual bool rev_func26();
    virtual bool rev_func25();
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
