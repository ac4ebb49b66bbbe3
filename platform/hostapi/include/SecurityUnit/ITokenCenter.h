#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SecurityUnit {

// Whom a token is issued to (128 bytes, zero-filled by the caller).
struct TokenUser {
    char userName[65];       // 0: at most 63 characters
    char loginAddress[47];   // 65: at most 46 characters
    uint32_t kind;           // 112: kindStreamUrl from the stream-URL service
    static constexpr uint32_t kindStreamUrl = 2;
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
    FUNDUS_RESERVED_SLOTS(30)
};

} // namespace SecurityUnit
