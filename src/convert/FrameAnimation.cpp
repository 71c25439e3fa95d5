#include "convert/FrameAnimation.h"

#include <algorithm>

#include "decode/PictureSource.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// The frames asked of the reader. A GIF's count stops where its file does,
// so the reader may look further (it never gives more frames than the
// count) and find why the file ends; an MNG gives at most one frame an image.
uint32_t ReaderLimit(uint32_t format, const FramePlan& plan, const FrameOptions& options) {
    if (format == kFormatMNG || plan.workLimited) return plan.frames;
    return std::max<uint32_t>(plan.frames, options.maxFrames);
}

// What the user is told about an animation that gave `made` frames of the
// `wanted`, with the reader's error.
void NoteFrames(const FramePlan& plan, const FrameOptions& options, uint32_t made,
                const std::string& error, Warnings& warnings) {
    if (made > 0 && !error.empty()) {
        warnings.push_back(Damage("the animation ends early, after " + std::to_string(made) +
                                  (made == 1 ? " frame: " : " frames: ") + error));
    }
    if (plan.workLimited) warnings.push_back(Note(FrameWorkWarning(plan, options)));
}

}  // namespace

bool TakesAllFrames(const VtImage& picture, const FrameOptions& options) {
    const uint32_t code = picture.GetFormatCode();
    return options.frames == FrameSelection::kAll && (code == kFormatGIF || code == kFormatMNG);
}

FramePlan PlanFrames(uint32_t format, PictureSource& source, const FrameOptions& options) {
    FramePlan plan;
    if (options.frames != FrameSelection::kAll || (format != kFormatGIF && format != kFormatMNG)) {
        return plan;
    }
    const uint32_t most = std::max<uint32_t>(1, options.maxFrames);
    const FrameCount count = source.CountFrames(format, most);
    plan.images = count.images;
    plan.screenPixels = count.screenPixels;
    plan.frames = std::max<uint32_t>(1, plan.images);
    if (plan.screenPixels > 0) {
        const uint64_t byWork = std::max<uint64_t>(1, options.maxFrameWork / plan.screenPixels);
        if (byWork < plan.frames) {
            plan.frames = static_cast<uint32_t>(byWork);
            plan.workLimited = true;
        }
    }
    return plan;
}

uint32_t FramesToTake(uint32_t format, PictureSource& source, const FrameOptions& options) {
    return PlanFrames(format, source, options).frames;
}

std::string FrameWorkWarning(const FramePlan& plan, const FrameOptions& options) {
    return "takes " + std::to_string(plan.frames) + " of its " + std::to_string(plan.images) +
           (plan.images == options.maxFrames ? " or more" : "") +
           " frames: " + std::to_string(plan.screenPixels) + " screen pixels a frame, at most " +
           std::to_string(options.maxFrameWork) + " in all (--max-frame-work)";
}

uint32_t ReadAnimationFrames(uint32_t format, PictureSource& source, const FrameOptions& options,
                             const std::function<bool(VtImage&)>& onFrame, std::string& error,
                             Warnings& warnings) {
    const FramePlan plan = PlanFrames(format, source, options);
    const uint32_t made =
        source.ForEachFrame(format, ReaderLimit(format, plan, options), onFrame, error);
    // A damaged image after the first ends the animation there.
    if (made > 0) NoteFrames(plan, options, made, error, warnings);
    return made;
}

}  // namespace vt
