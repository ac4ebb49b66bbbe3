/*
 * Counts the talks that use the one decoder device, starting it for the first and stopping it
 * after the last. One mutex covers the count together with the device calls, so a start cannot
 * overlap a final stop.
 */
#include "StreamSink/SharedTalkDecoder.h"

#include "Component/Component.h"
#include "Fundus/Mutex.h"

namespace Ostrel::Flumen {

namespace {

Fundus::CMutex& decoderMutex()
{
    static Fundus::CMutex* mutex = new Fundus::CMutex(); // outlives sessions ended at exit
    return *mutex;
}

int g_decoderUsers = 0;

} // namespace

Media::IDevAudioDec* acquireTalkDecoder(Media::IAudioDec& decoder, const Media::IAudioDec::EventProc& proc,
                                        bool& startFailed)
{
    startFailed = false;
    Fundus::CGuard guard(decoderMutex());
    Media::IDevAudioDec* device = decoder.createAudioDecDevice(0, 0, proc);
    if (device == nullptr)
        return nullptr;
    if (g_decoderUsers == 0 && !device->start()) {
        startFailed = true;
        // Reached only with no other user, so this release cannot take the device away from a
        // running talk.
        decoder.releaseAudioDecDevice(0, 0);
        return nullptr;
    }
    ++g_decoderUsers;
    return device;
}

void releaseTalkDecoder(Media::IDevAudioDec* device)
{
    if (device == nullptr)
        return;
    Fundus::CGuard guard(decoderMutex());
    if (--g_decoderUsers > 0)
        return;
    g_decoderUsers = 0;
    // The device is stopped while it still exists, since the release below deletes it.
    device->stop();
    auto decoder = Component::getComponentInstance<Media::IAudioDec>(Component::ClassID::local,
                                                                     Component::ServerInfo::none);
    if (decoder)
        decoder->releaseAudioDecDevice(0, 0);
}

} // namespace Ostrel::Flumen
