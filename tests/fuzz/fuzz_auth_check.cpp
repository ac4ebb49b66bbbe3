// A server's whole login check given what a client sends: the request it
// answers (method and URI) and its Authorization or X-WSSE value, through
// the module the server makes for its setting (Basic with its Base64,
// Digest with MD5 / SHA-256 / SM3, the Basic-or-Digest module, WSSE, or
// the module picked by the value's scheme word) against the sample host's
// accounts. The module issues its challenge first, as a server's 401 does;
// "NONCE" in the value stands for the nonce it gave, so that inputs get
// past the nonce check to the rest. Each answer is checked twice (a
// replay), then once more through the re-check of an open session.
//
// Input: one settings byte, the request text (any lines), a line feed,
// the value (the last line).
//   bits 0-2: module 0 Basic, 1 Digest, 2 Basic-or-Digest, 3 WSSE,
//             4-7 the scheme word of the value
//   bit 3:    the channel-rights check is on
//   bit 4:    the strongest algorithm is offered first
#include "FuzzDrive.h"
#include "fuzz_host_accounts.h"

#include "AuthCenter/AuthModule.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

using namespace Ostrel::Flumen;

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The nonce of the first Digest challenge among the headers, empty when none.
std::string nonceOf(const std::pair<std::string, std::string> headers[3], int count)
{
    for (int i = 0; i < count && i < 3; ++i) {
        const std::string& value = headers[i].second;
        const size_t at = value.find("nonce=\"");
        if (at == std::string::npos)
            continue;
        const size_t start = at + 7;
        const size_t end = value.find('"', start);
        if (end != std::string::npos)
            return value.substr(start, end - start);
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    FuzzHost::accounts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t settings = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = text.rfind('\n');
    const std::string request = split == std::string::npos ? std::string() : text.substr(0, split);
    std::string value = split == std::string::npos ? text : text.substr(split + 1);

    static const uint32_t modules[] = {Corsa::authTypeBasic, Corsa::authTypeDigest, Corsa::authTypeAlter,
                                       Corsa::authTypeWsse};
    const uint32_t kind = (settings & 4) != 0 ? static_cast<uint32_t>(CAuthModule::getAuthType(value))
                                              : modules[settings & 3];
    DigestAuthOption option;
    option.allowedAlgorithms = digestMd5 | digestSha256 | digestSm3;
    option.defaultAlgorithms = digestMd5 | digestSha256;
    option.strongestFirst = (settings & 16) != 0 ? 1 : 0;
    IAuthModule* module = CAuthModule::create(kind, CAuthModule::accountGeneral, &option);
    if (module == nullptr)
        return 0;
    module->setOption((settings & 8) != 0 ? 1 : 0, CAuthModule::urlLive, 0, "fuzz");

    std::pair<std::string, std::string> headers[3];
    int count = 0;
    size_t sum = 0;
    if (module->checkAuth(headers, count) >= 0) {
        for (int i = 0; i < count && i < 3; ++i)
            sum += headers[i].first.size() + headers[i].second.size();
        replaceAll(value, "NONCE", nonceOf(headers, count));
    }
    module->setRequest(request.data(), static_cast<int>(request.size()));
    sum += static_cast<size_t>(module->challenge(value, "192.0.2.7"));
    module->setRequest(request.data(), static_cast<int>(request.size()));
    sum += static_cast<size_t>(module->challenge(value, "192.0.2.7"));
    sum += static_cast<size_t>(module->reChallenge());
    std::string user;
    if (module->getUser(user) == 0)
        sum += user.size();
    module->destroy();
    asm volatile("" : : "r"(sum));
    return 0;
}
