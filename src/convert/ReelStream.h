// The conversion road for many inputs at once: pictures are decoded and
// scaled on several threads, reels give their frames as they are, and the
// frames are written to the reel strictly in the given order as soon as each
// is ready. Only a few inputs are in flight at any time, so memory does not
// grow with the number of inputs or of their frames, and the reel's bytes do
// not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "convert/FrameOptions.h"
#include "convert/FrameSink.h"
#include "convert/RoadInput.h"
#include "convert/UserPort.h"

namespace vt {

struct StreamOptions {
    // How each picture becomes frames: fit, orientation, dithering, frames.
    FrameOptions frame;
    // Pictures decoded and scaled at once (0 counts as 1).
    unsigned jobs = 1;
    // Called on the calling thread after each input has been handled, in
    // order: inputs handled so far, total, and the path of the one just
    // handled.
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
    // A stop requested from any thread ends the run: the decoders stop within
    // the picture at hand, every wait wakes, nothing is written and the
    // target stays as it was.
    std::stop_token stop;
    // Damage fails the input: a picture, animation, video or reel taken with
    // a warning of WarningKind::kDamage is left out (the frames it gave are
    // taken back) and reported like one that does not load, with the damage
    // as the reason. Notes never fail an input.
    bool strict = false;
    // Starts one worker thread (empty: a plain std::thread). A start that
    // throws std::system_error fails the run with a message.
    std::function<std::thread(std::function<void()>)> startThread;
};

struct StreamResult {
    size_t loaded = 0;        // inputs whose frames were written
    size_t frames = 0;        // frames written
    size_t failed = 0;        // inputs that did not load
    bool written = false;     // the reel was completed and is in place
    bool noneLoaded = false;  // nothing written: pictures given, none loaded
    bool cancelled = false;   // nothing written: stopped on request
};

// Gives the frames of the inputs to sink in the inputs' order, then finishes
// it: a picture's frames loaded and scaled as options.frame says, a reel's
// frames (those its selection names) copied unchanged, checked as PlanReelTake
// says. Each input that does not load gives "Failed to load <path>" through
// the port, in the inputs' order, and is left out. A picture that cannot be
// scaled, a reel frame that cannot be read, or a failed write stops the run
// with a message; nothing is written then.
StreamResult StreamInputs(const RoadInputList& inputs, FrameSink& sink, UserPort& port,
                          const StreamOptions& options);

// StreamInputs for pictures only: every path is read as a picture, whatever
// its name.
StreamResult StreamPictures(const std::vector<std::filesystem::path>& pictures, FrameSink& sink,
                            UserPort& port, const StreamOptions& options);

}  // namespace vt
