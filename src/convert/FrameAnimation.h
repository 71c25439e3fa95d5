// Which frames of an animated picture (GIF, MNG) the frame road takes, and
// their reading: how many (the images counted in the file, maxFrames,
// maxFrameWork) and what the user is told about them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/FrameOptions.h"
#include "convert/Warning.h"

namespace vt {

class PictureSource;
class VtImage;

// Whether the picture's frames come from a frame reader (frames = kAll and an
// animated format) rather than from the picture as it was loaded.
bool TakesAllFrames(const VtImage& picture, const FrameOptions& options);

// How many frames are taken from an animation, and what bounds them.
struct FramePlan {
    uint32_t frames = 0;        // taken at most (see FramesToTake)
    uint32_t images = 0;        // images counted in the file, at most maxFrames
    uint64_t screenPixels = 0;  // pixels of the screen each frame is made from
    // Fewer frames than images because of maxFrameWork.
    bool workLimited = false;
};
FramePlan PlanFrames(uint32_t format, PictureSource& source, const FrameOptions& options);

// With frames = kAll, the most frames taken from the animation in source of
// format code `format`: its images (GIF and MNG), counted from the file without
// decoding them, at most maxFrames, at most maxFrameWork / screen pixels, and
// at least 1. 0 for the other formats, whose pictures give one frame. Never
// fewer than the frames an animated GIF gives; an MNG gives at most this many
// (one per image).
uint32_t FramesToTake(uint32_t format, PictureSource& source, const FrameOptions& options);

// What the user is told when maxFrameWork leaves frames out.
std::string FrameWorkWarning(const FramePlan& plan, const FrameOptions& options);

// Reads the frames of the animation in source (format code `format`) that
// options take and calls onFrame with each, until onFrame gives false; without
// onFrame only counts the frames that would be made. Gives the number of
// frames made, with the reader's reason in error when it stopped early
// (nothing made: the reason the animation gives no frame). When frames were
// made, warnings receives what the user is told about them (frames left out,
// an animation that ends early).
uint32_t ReadAnimationFrames(uint32_t format, PictureSource& source, const FrameOptions& options,
                             const std::function<bool(VtImage&)>& onFrame, std::string& error,
                             Warnings& warnings);

}  // namespace vt
