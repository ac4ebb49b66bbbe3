/*
 * Runs the openssl command-line tool so that tests can compare results with a separate program.
 * Data goes in and out through two temporary files, while key and IV are passed as hex text. An
 * empty result stands for failure, so callers should ask haveProgram first.
 */
#include "TestFrames.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace StreamCryptTest {

namespace {

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminating zero.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", p[i]);
        s += buf;
    }
    return s;
}

} // namespace

bool haveProgram(const char* name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

Bytes opensslEnc(const std::string& cipher, const uint8_t* key, size_t keyLen, const uint8_t* iv, const Bytes& data)
{
    namespace fs = std::filesystem;
    // Random names keep test processes running at the same time off each other's files.
    const std::string tag = std::to_string(std::random_device{}()) + "_" + std::to_string(std::random_device{}());
    const fs::path in = fs::temp_directory_path() / ("flumen_sc_in_" + tag);
    const fs::path out = fs::temp_directory_path() / ("flumen_sc_out_" + tag);
    {
        // The inner block closes the file, so all data is written before openssl reads it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // The IV must have 16 bytes, whatever the cipher. Padding is off to keep output and input the
    // same size.
    const std::string cmd = "openssl enc -" + cipher + " -nopad -K " + hex(key, keyLen) + " -iv " + hex(iv, 16) +
                            " -in " + in.string() + " -out " + out.string() + " 2>/dev/null";
    Bytes result;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // With an error code, removing an output file that was never made does not throw.
    std::error_code ec;
    fs::remove(in, ec);
    fs::remove(out, ec);
    return result;
}

} // namespace StreamCryptTest
