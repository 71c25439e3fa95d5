// The choices that shape a picture's road to its frames: how it is fitted
// into the display, whether its EXIF orientation is applied, how its colours
// are reduced to RGB565 and which frames of an animated picture are taken.
// The defaults give the reel that the conversion road always gave.
//
// The road itself is a chain of stages, one file each: FrameOrient (the EXIF
// turn), FrameFit (the part that is scaled and the box it goes to), FrameScale
// (the 480 x 272 picture), FrameReduce (RGB565 bytes), and FrameRoad, which
// runs them for every frame (FrameAnimation: which frames of an animation)
// and hands the frames to the sink. The words of these choices (command line,
// settings) are OptionWords.
#pragma once

#include <cstdint>

#include "decode/VideoTiming.h"

namespace vt {

// How a picture is fitted into the 480 x 272 frame.
enum class FitMode {
    kStretch,  // the whole picture scaled to 480 x 272, aspect not kept
    kContain,  // the whole picture, aspect kept, centred on the background
    kCover,    // the frame filled, aspect kept, the excess cut off evenly
};

// How the 8-bit channels of a frame become 5-6-5 (see docs/dithering.md).
enum class DitherMode {
    kNone,       // truncation
    kOrdered,    // 8 x 8 Bayer threshold added before truncation
    kDiffusion,  // Floyd-Steinberg error diffusion in serpentine rows
};

// Which frames of an animated picture become reel frames.
enum class FrameSelection {
    kFirst,  // the first only (the picture as it is loaded)
    kAll,    // every frame, composed on the picture's screen
};

struct FrameOptions {
    FitMode fit = FitMode::kStretch;
    // Colour around a contained picture, 0xRRGGBB.
    uint32_t background = 0x000000;
    // Apply the EXIF orientation (1 to 8) before fitting.
    bool orient = false;
    DitherMode dither = DitherMode::kNone;
    FrameSelection frames = FrameSelection::kFirst;
    // With kAll: frames taken from one picture at most.
    uint32_t maxFrames = 10000;
    // With kAll: the screen's pixels times the frames taken from one picture
    // at most (each frame is scaled from the whole screen): 16 Gi, far above
    // an ordinary animation (1,000 frames of 1920 x 1080 are 2.1 G).
    uint64_t maxFrameWork = uint64_t{16} << 30;
    // Which frames of a video are taken (every frame by default), at most
    // maxFrames of them; frames and maxFrameWork concern animations only.
    VideoTiming video;

    bool operator==(const FrameOptions&) const = default;
};

}  // namespace vt
