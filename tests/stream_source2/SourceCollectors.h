#pragma once

// What a stream source hands its session: its events (with their texts)
// and its frames per media index, with waits for an event to come.
#include "Corsa/MediaFrame.h"
#include "Corsa/StreamSourceProcs.h"
#include "Corsa/TransformatParameter.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SourceTest {

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> codes;
    std::map<int, std::string> texts;

    int onEvent(int code, const Corsa::TransformatParameter* record)
    {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
        texts[code] = record ? std::string(record->text) : std::string();
        changed.notify_all();
        return 0;
    }
    Corsa::SourceEventProc proc() { return Corsa::SourceEventProc(&Events::onEvent, this); }
    bool waitFor(int code, int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return countLocked(code) > 0; });
    }
    int count(int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return countLocked(code);
    }
    std::string text(int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts[code];
    }
    std::vector<int> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }

private:
    int countLocked(int code) const
    {
        int n = 0;
        for (int c : codes)
            n += c == code ? 1 : 0;
        return n;
    }
};

struct Frames {
    std::mutex mutex;
    std::map<int, int> perIndex;
    std::vector<int> types;
    int total = 0;
    int firstVideoType = -1;

    int onFrame(int index, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index == 0 && firstVideoType < 0)
            firstVideoType = frame.getType();
        ++perIndex[index];
        ++total;
        if (types.size() < 4096)
            types.push_back(frame.getType());
        return 0;
    }
    Corsa::SourceFrameProc proc() { return Corsa::SourceFrameProc(&Frames::onFrame, this); }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return total;
    }
    int at(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return perIndex[index];
    }
};

} // namespace SourceTest
