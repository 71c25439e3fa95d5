// The frame road: one loaded picture through its stages (orient, fit, scale,
// reduce) to the frames handed to the sink, and the dry run's account of what
// it would make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/FrameFit.h"
#include "convert/FrameOptions.h"
#include "convert/Warning.h"

namespace vt {

class PictureSource;
class VtImage;

// What a picture would become, without making it.
struct PictureSummary {
    int32_t orientation = 1;  // as applied
    FitPlan plan;             // for the picture as turned
    uint32_t frames = 1;      // reel frames it gives
    // As the conversion tells them: frames left out, a file that ends early.
    Warnings warnings;
    // Set when the animation gives no frame at all: the conversion reports
    // the picture as one that did not load, with this reason.
    std::string failure;
};
PictureSummary SummarisePicture(const VtImage& picture, PictureSource& source,
                                const FrameOptions& options);

// What MakeReelFrames tells besides its frames.
struct FrameNotes {
    // Frames left out by maxFrameWork, an animation that ends early.
    Warnings warnings;
    // With a failure: the animation gave no frame at all (its screen is
    // refused, its first image is damaged). failure is then the reader's
    // reason alone, and the picture counts as one that did not load.
    bool noFrames = false;
};

// One loaded picture (read from source) as reel frames, in order: each frame is
// oriented, fitted and reduced to RGB565 as options say and handed to emit,
// which gives false to refuse it. False with a message in failure when a
// frame cannot be made or was refused; frames handed out stay handed out.
using EmitFrame = std::function<bool(std::vector<uint8_t>&&)>;
// One picture (one frame of an animation or a video) as one reel frame.
bool MakePictureFrame(VtImage& picture, const std::filesystem::path& path,
                      const FrameOptions& options, const EmitFrame& emit, std::string& failure);
bool MakeReelFrames(VtImage& picture, PictureSource& source, const FrameOptions& options,
                    const EmitFrame& emit, std::string& failure, FrameNotes* notes = nullptr);

// Whether the frame of a picture with this header (PictureSource::Header) is
// made from its rows on demand instead of the decoded picture: its decoder
// delivers rows on demand, it is a single frame, the orientation does not
// turn it, and the scaler reads it (a part already of its box's size is
// copied from the whole picture).
bool TakesRowsOnDemand(const VtImage& header, const FrameOptions& options);

// The frame of a picture that TakesRowsOnDemand, made from its rows on
// demand and handed to emit: the same frame, warnings and messages as the
// whole picture's road. kUnread when the picture cannot be read (loadFailure
// says why, as a failed load says it; nothing was handed out); kFailed with a
// message in failure when the frame cannot be made or emit refused it.
enum class RowsRoad { kMade, kUnread, kFailed };
RowsRoad MakeFrameFromRows(PictureSource& source, const FrameOptions& options,
                           const EmitFrame& emit, std::string& failure, std::string& loadFailure,
                           Warnings& warnings);

}  // namespace vt
