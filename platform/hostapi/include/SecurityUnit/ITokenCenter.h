#pragma once

#include "Component/IUnknown.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SecurityUnit {

// Whom a token is issued to (128 bytes, zero-filled by the caller).
struct TokenUser {
    char userName[65];       // 0: at most 63 characters
    char loginAddress[47];   // 65: at most 46 characters
    uint32_t kind;           // 112
    uint8_t reserved[12];    // 116
};
static_assert(sizeof(TokenUser) == 128);
static_assert(offsetof(TokenUser, loginAddress) == 65);
static_assert(offsetof(TokenUser, kind) == 112);

// How a token is issued (32 bytes); the values belong to the token centre.
struct TokenParam {
    uint64_t lifetime;      // 0
    uint16_t uses;          // 8
    uint8_t reserved[22];   // 10
};
static_assert(sizeof(TokenParam) == 32);
static_assert(offsetof(TokenParam, uses) == 8);

// The host's token centre ("SecurityUnit::TokenCenter").
class ITokenCenter : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~ITokenCenter() override;

    virtual bool createToken(const TokenUser& user, const TokenParam& param, std::string& token);
    virtual bool verifyToken(const char* token);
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

} // namespace SecurityUnit
