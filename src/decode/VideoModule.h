// The video module: the video source over FFmpeg's libraries (VideoSource.cpp)
// is built as a module of its own, vantoreel-video.so, that a program loads the
// first time it opens a video. A run that reads no video never loads FFmpeg's
// libraries and their hundred-odd dependencies; names, VideoDemuxers() and the
// time rules never need them.
//
// The module is looked for in one fixed place: where it is installed relative
// to the program's own file (bin/../lib/vantoreel; the build tree holds a link
// to it at the same place relative to each of its programs), never in the
// current folder or the library search path. It is loaded once (RTLD_NOW |
// RTLD_LOCAL) by whichever thread opens a video first, and refused with the
// reason when its interface or layout differs from the program's.
//
// It carries its own copies of the picture class and the video names and
// exports one symbol, so it takes nothing from the program that loads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/VideoSource.h"
#include "decode/VideoTiming.h"
#include "image/VtImage.h"

namespace vt {

// Raised whenever what passes between a program and the module changes: the
// entry below, VideoSource's methods, or the meaning of the types they take.
inline constexpr uint32_t kVideoModuleInterface = 1;

// The sizes of the types both sides build and read, as one number: a module
// whose copy of them differs is refused even where the interface number was
// not raised.
constexpr uint64_t VideoModuleLayout() {
    uint64_t layout = 0;
    for (const uint64_t size :
         {sizeof(VtImage), sizeof(VideoLimits), sizeof(VideoFrames), sizeof(PickedFrame),
          sizeof(FramePicks), sizeof(VideoSource::FrameFn), sizeof(std::string)}) {
        layout = layout * 1021 + size;
    }
    return layout;
}

// What the module's entry point gives. `interface` comes first in every
// version, so that it is read before anything else is trusted.
struct VideoModuleEntry {
    uint32_t interface;
    uint64_t layout;
    std::unique_ptr<VideoSource> (*open)(VtFile& stream, std::string& reason,
                                         const VideoLimits& limits);
};

// The entry point the module exports (with C linkage, by this name).
inline constexpr const char* kVideoModuleSymbol = "vt_video_module_entry";
using VideoModuleEntryFn = const VideoModuleEntry* (*)();

// The module's entry, or the reason that video support is not available.
struct VideoModule {
    const VideoModuleEntry* entry = nullptr;
    std::string refusal;
};

// The places the module is looked for, in order (see above).
std::vector<std::filesystem::path> VideoModulePlaces();

// Loads the first of candidates that exists and checks it. VideoSource::Open
// does this once for VideoModulePlaces(); tests name their own modules.
VideoModule LoadVideoModule(std::span<const std::filesystem::path> candidates);

}  // namespace vt
