// The conversion road for many pictures at once: pictures are decoded and
// scaled on several threads, and their frames are written to the reel strictly
// in the given order as soon as each is ready. Only a few pictures are in
// flight at any time, so memory does not grow with the number of pictures, and
// the reel's bytes do not depend on the number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "convert/FrameOptions.h"
#include "convert/FrameSink.h"
#include "convert/UserPort.h"

namespace vt {

struct StreamOptions {
    // How each picture becomes frames: fit, orientation, dithering, frames.
    FrameOptions frame;
    // Pictures decoded and scaled at once (0 counts as 1).
    unsigned jobs = 1;
    // Called on the calling thread after each picture has been handled, in
    // order: pictures handled so far, total, and the picture just handled.
    std::function<void(size_t, size_t, const std::filesystem::path&)> progress;
    // Called from the worker that decodes a video, now and then while it
    // does: the video, how far it is (microseconds into the stretch taken)
    // and the stretch's length. Workers may call it at the same time.
    std::function<void(const std::filesystem::path&, int64_t, int64_t)> timeProgress;
    // Memory the pictures being decoded may take together (0: the default
    // share of the machine, DefaultMemoryBudget). A worker reserves what its
    // picture needs, estimated from the header, before decoding it and waits
    // while the budget is taken; a picture that alone needs more fails.
    uint64_t memoryBudget = 0;
    // When pictures were given and not one of them loaded: false writes
    // nothing (the target stays as it was), true writes a reel of no frames.
    bool writeWhenNoneLoaded = true;
    // Set from any thread to stop: workers finish the picture at hand, nothing
    // is written and the target stays as it was.
    const std::atomic<bool>* cancel = nullptr;
    // Starts one worker thread (empty: a plain std::thread). A start that
    // throws std::system_error fails the run with a message.
    std::function<std::thread(std::function<void()>)> startThread;
};

struct StreamResult {
    size_t loaded = 0;        // pictures whose frames were written
    size_t frames = 0;        // frames written
    size_t failed = 0;        // pictures that did not load
    bool written = false;     // the reel was completed and is in place
    bool noneLoaded = false;  // nothing written: pictures given, none loaded
    bool cancelled = false;   // nothing written: stopped on request
};

// Loads and scales the pictures and gives their frames to sink in the
// pictures' order, then finishes it. Each
// picture that does not load gives "Failed to load <path>" through the port,
// in the pictures' order, and is left out. A picture that cannot be scaled or
// a failed write stops the run with a message; nothing is written then.
StreamResult StreamPictures(const std::vector<std::filesystem::path>& pictures, FrameSink& sink,
                            UserPort& port, const StreamOptions& options);

}  // namespace vt
