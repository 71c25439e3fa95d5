// The video stage of the frame road: which frames of a video are taken (the
// timing of FrameOptions::video, at most maxFrames), and each of them through
// the same stages as a picture, turned first as the stream's rotation says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/FrameFit.h"
#include "convert/FrameOptions.h"
#include "convert/FrameRanges.h"
#include "convert/FrameRoad.h"
#include "decode/VideoTiming.h"

namespace vt {

class VideoSource;

// The frames of a video that options take, from its packets (nothing is
// decoded), with the stretch of time they cover; with a selection
// (NAME@RANGES), the frames it names among those, counted from 1, in its
// order.
struct VideoPlan {
    FramePicks picks;
    uint32_t frames = 0;  // frames of the whole video (its packets)
    int64_t from = 0;     // the stretch taken, on the video's time
    int64_t to = 0;
    // What the user is told: frames left out by maxFrames, a video whose
    // frames were counted only up to the reader's limit.
    Warnings warnings;
    // Set when the video gives no frame at all, with the reason.
    std::string failure;
};
VideoPlan PlanVideo(VideoSource& video, const FrameOptions& options,
                    const std::vector<FrameRange>& selection = {});

// What a video would become, without decoding it (the dry run).
struct VideoSummary {
    VideoPlan plan;
    int32_t orientation = 1;  // the stream's rotation, always applied
    FitPlan fit;              // for the frames as turned
};
VideoSummary SummariseVideo(VideoSource& video, const FrameOptions& options,
                            const std::vector<FrameRange>& selection = {});

// The picked frames of the video, each oriented, fitted and reduced as a
// picture's frame is and handed to emit, in order. progress, when set, is told
// how far (microseconds into the stretch taken, and its length) after each
// frame decoded, and gives false to stop.
// False with a message in failure when a frame cannot be made or was refused
// (notes->noFrames: the video gave no frame, failure is the reason alone).
using VideoProgress = std::function<bool(int64_t reached, int64_t length)>;
bool MakeVideoFrames(VideoSource& video, const std::filesystem::path& path,
                     const FrameOptions& options, const EmitFrame& emit, std::string& failure,
                     FrameNotes* notes = nullptr, const VideoProgress& progress = {},
                     const std::vector<FrameRange>& selection = {});

}  // namespace vt
