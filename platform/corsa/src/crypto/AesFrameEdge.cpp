// The frame ciphers on media frames: the byte-level forms do the work; an
// encrypted or decrypted result is a new frame with the input's attributes,
// a frame left as it is shares the input's storage.
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/MediaFrame.h"

#include <cstring>

namespace Corsa {
namespace {

// An invalid frame, or one without a buffer, becomes an empty span, so no null pointer reaches the
// byte-level forms. The span borrows the frame's storage and is good only while that storage
// lives.
std::span<const uint8_t> bytesOf(const CMediaFrame& f)
{
    return f.valid() && f.getBuffer() ? std::span<const uint8_t>(f.getBuffer(), f.size())
                                      : std::span<const uint8_t>();
}

// Turns the outcome of a byte-level call into the output frame. `changed` picks between sharing
// `in` and building a new frame from `bytes`. The key and ZLV forms fill `bytes` on their
// pass-through path too, but that copy is dropped here.
int deliver(int rc, bool changed, const CMediaFrame& in, const std::vector<uint8_t>& bytes, CMediaFrame& out)
{
    if (rc != 0) {
        // The output is emptied on failure, so a caller cannot go on with an older frame left in
        // it.
        out.reset();
        return -1;
    }
    if (!changed) {
        out = in;
        return 0;
    }
    CMediaFrame result(bytes.size());
    if (!result.valid() || !result.append(bytes.data(), bytes.size())) {
        out.reset();
        return -1;
    }
    // `in` is read for the last time before `out` is assigned, so one object passed as both input
    // and output does not lose its attributes.
    result.copyAttributes(in);
    out = result;
    return 0;
}

}  // namespace

int CAESEncrypt::aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const uint8_t* key, workMode mode)
{
    std::vector<uint8_t> bytes;
    bool changed = false;
    const int rc = encodeKeyForm(bytesOf(in), in.getType(), key, mode, bytes, &changed);
    return deliver(rc, changed, in, bytes, out);
}

int CAESEncrypt::aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const uint8_t* key, workMode)
{
    std::vector<uint8_t> bytes;
    bool changed = false;
    // Decrypting needs no work mode: the record in the frame tells whether it was encrypted.
    const int rc = decodeKeyForm(bytesOf(in), key, bytes, &changed);
    return deliver(rc, changed, in, bytes, out);
}

int CAESEncrypt::aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config)
{
    std::vector<uint8_t> bytes;
    bool changed = false;
    const int rc = encodeZlv(bytesOf(in), in.getType(), config, bytes, &changed);
    return deliver(rc, changed, in, bytes, out);
}

int CAESEncrypt::aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config)
{
    bool wasEncrypted = false;
    return aesDecodeOXFrame(in, out, config, wasEncrypted);
}

int CAESEncrypt::aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config,
                                  bool& wasEncrypted)
{
    std::vector<uint8_t> bytes;
    wasEncrypted = false;
    // The flag does two jobs: it reports to the caller and serves as `changed`, so a frame that
    // arrived in clear is passed on by sharing its storage.
    const int rc = decodeZlv(bytesOf(in), config, bytes, &wasEncrypted);
    return deliver(rc, wasEncrypted, in, bytes, out);
}

int CAESEncrypt::aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                  std::string& error)
{
    std::vector<uint8_t> bytes;
    bool changed = false;
    const int rc = encodeB5(bytesOf(in), config, error, bytes, &changed);
    return deliver(rc, changed, in, bytes, out);
}

int CAESEncrypt::aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                  std::string& error)
{
    bool wasEncrypted = false;
    return aesDecodeOXFrame(in, out, config, error, wasEncrypted);
}

int CAESEncrypt::aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                  std::string& error, bool& wasEncrypted)
{
    std::vector<uint8_t> bytes;
    wasEncrypted = false;
    const int rc = decodeB5(bytesOf(in), config, error, bytes, &wasEncrypted);
    return deliver(rc, wasEncrypted, in, bytes, out);
}

int CAESEncrypt::checkKey(const CMediaFrame& frame, const char* key, size_t keyLen, int tag)
{
    // An invalid frame reaches the byte-level check as an empty span.
    return checkKey(bytesOf(frame), key, keyLen, tag);
}

}  // namespace Corsa
