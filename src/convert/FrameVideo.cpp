/*
 * Plans which frames of a video to take and passes each one through the picture stages. PlanVideo
 * turns the timing, the frame limit and the selection into a list of picks with a time stretch,
 * and reports trouble through plan.failure instead of a return value. SummariseVideo adds the
 * orientation and the fitted size to that plan and decodes nothing. MakeVideoFrames follows the
 * same plan, so both agree on the frames, and decodes the picks in forward runs.
 */
#include "convert/FrameVideo.h"

#include <algorithm>
#include <utility>

#include "decode/VideoSource.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Frames that a selection counts among, at most.
constexpr uint32_t kMostPicks = 4'000'000;

// The picks that a selection names, in its order, at most `most`. False with
// the reason when an item starts past the last pick. `holder` says what gives
// the picks ("the video has").
bool SelectPicks(FramePicks& picks, const std::vector<FrameRange>& selection, uint32_t most,
                 const char* holder, std::string& error) {
    std::vector<FrameSpan> spans;
    const auto count = static_cast<uint32_t>(picks.frames.size());
    // On failure the picks stay as they were and error holds the reason.
    if (!ResolveFrameRanges(selection, count, spans, error, holder)) return false;
    FramePicks chosen;
    for (const FrameSpan& span : spans) {
        for (uint32_t k = span.begin; k < span.end; ++k) {
            // Tested before a frame is added, so limited is set only when a further frame was
            // really left out: exactly `most` frames do not count as limited. The break leaves one
            // span only; any later span that is not empty stops here at once too.
            if (chosen.frames.size() >= most) {
                chosen.limited = true;
                break;
            }
            chosen.frames.push_back(picks.frames[k]);
        }
    }
    // Replaces the limited flag as well: PickFrames may have set it just because it stopped at the
    // highest number named, which is no loss to the user.
    picks = std::move(chosen);
    return true;
}

}  // namespace

VideoPlan PlanVideo(VideoSource& video, const FrameOptions& options,
                    const std::vector<FrameRange>& selection) {
    VideoPlan plan;
    const VideoFrames* frames = video.Frames(plan.failure);
    if (!frames) return plan;
    plan.frames = static_cast<uint32_t>(frames->times.size());
    const VideoTiming& timing = options.video;
    // A start past the end gives an empty stretch: with start 10 s in a video of 8 s, from and to
    // are both 8 s.
    plan.from = std::min(timing.start, frames->end);
    plan.to = timing.length < 0 ? frames->end : std::min(frames->end, timing.start + timing.length);
    plan.to = std::max(plan.to, plan.from);
    const uint32_t most = std::max<uint32_t>(1, options.maxFrames);
    // With a selection, the frames it may name: up to its highest number
    // (maxFrames applies to what it then gives).
    uint32_t named = selection.empty() ? most : 0;
    // Both ends are compared, so the higher one counts whichever way round a range is written. For
    // NAME@5,1 with maxFrames 2, five frames are picked here and SelectPicks then keeps the fifth
    // and the first.
    for (const FrameRange& r : selection) named = std::max(named, std::max(r.first, r.last));
    plan.picks = PickFrames(frames->times, frames->end, timing, std::min(named, kMostPicks));
    const bool whole = timing.EveryFrame() && timing.start == 0 && timing.length < 0;
    // Without picks the selection is not tried, so that the message about the empty stretch below
    // is given and not one about a range.
    if (!selection.empty() && !plan.picks.frames.empty() &&
        !SelectPicks(plan.picks, selection, most, whole ? "the video has" : "the video gives",
                     plan.failure)) {
        return plan;
    }
    if (plan.picks.frames.empty()) {
        plan.failure = "no frame of the video is shown between " + VideoTimeText(timing.start) +
                       " and " +
                       (timing.length < 0 ? std::string("its end")
                                          : VideoTimeText(timing.start + timing.length)) +
                       " (it lasts " + VideoTimeText(frames->end) + ")";
        return plan;
    }
    if (plan.picks.limited) {
        plan.warnings.push_back(
            Note("takes the first " + std::to_string(plan.picks.frames.size()) + " frames, up to " +
                 VideoTimeText(plan.picks.frames.back().time) + " (--max-frames)"));
        // The stretch now ends at the last pick, which also shortens the length that
        // MakeVideoFrames reports as progress.
        plan.to = plan.picks.frames.back().time;
    }
    if (frames->cut) {
        plan.warnings.push_back(
            Note("only its first " + std::to_string(plan.frames) + " frames are read"));
    }
    return plan;
}

VideoSummary SummariseVideo(VideoSource& video, const FrameOptions& options,
                            const std::vector<FrameRange>& selection) {
    VideoSummary s;
    s.plan = PlanVideo(video, options, selection);
    s.orientation = video.Orientation();
    // Orientations 5 to 8 swap the sides, so the fit is planned on the turned size: 1920 x 1080
    // with orientation 6 is fitted as 1080 x 1920.
    const bool turned = s.orientation >= 5;
    const auto w = static_cast<int32_t>(video.Width());
    const auto h = static_cast<int32_t>(video.Height());
    s.fit = PlanFit(options.fit, turned ? h : w, turned ? w : h);
    return s;
}

bool MakeVideoFrames(VideoSource& video, const std::filesystem::path& path,
                     const FrameOptions& options, const EmitFrame& emit, std::string& failure,
                     FrameNotes* notes, const VideoProgress& progress,
                     const std::vector<FrameRange>& selection) {
    VideoPlan plan = PlanVideo(video, options, selection);
    if (!plan.failure.empty()) {
        failure = notes ? plan.failure : "Can not convert " + path.string() + ": " + plan.failure;
        if (notes) notes->noFrames = true;
        return false;
    }
    // Each frame is turned as the stream's rotation says, whatever --orient.
    FrameOptions turned = options;
    turned.orient = true;
    const int32_t orientation = video.Orientation();
    bool ok = true;
    std::string error;
    const int64_t length = plan.to - plan.from;
    // The decoder reads forward: a selection that goes back in the video
    // (NAME@5,1) is decoded in runs that each go forward, the video read
    // again for each.
    uint32_t made = 0;
    size_t runStart = 0;
    while (ok && error.empty() && runStart < plan.picks.frames.size()) {
        size_t runEnd = runStart + 1;
        // Equal indices stay in one run. Picks with indices 4, 0, 1 make two runs: 4 alone, then 0
        // and 1.
        while (runEnd < plan.picks.frames.size() &&
               plan.picks.frames[runEnd].index >= plan.picks.frames[runEnd - 1].index) {
            ++runEnd;
        }
        FramePicks run;
        run.frames.assign(plan.picks.frames.begin() + static_cast<ptrdiff_t>(runStart),
                          plan.picks.frames.begin() + static_cast<ptrdiff_t>(runEnd));
        const uint32_t wanted = static_cast<uint32_t>(run.frames.size());
        const uint32_t got = video.Decode(
            run,
            [&](VtImage& picture, const PickedFrame&) {
                picture.settings.orientation = orientation;
                // A false result stops the decoding, with the message already in failure; error is
                // kept apart for what the decoder itself reports.
                ok = MakePictureFrame(picture, path, turned, emit, failure);
                return ok;
            },
            error,
            progress ? VideoSource::ProgressFn([&](int64_t reached) {
                // Counted from the start of the stretch and clamped, as the decoder may report
                // times outside it. A later run starts further back, so the reported value can
                // fall.
                return progress(std::clamp<int64_t>(reached - plan.from, 0, length), length);
            })
                     : VideoSource::ProgressFn());
        made += got;
        // Stopped (by a cancel) or cut short without a reason: no further run.
        if (got < wanted) break;
        runStart = runEnd;
    }
    if (!ok) return false;
    if (made == 0) {
        if (error.empty()) error = "the video gives no frame";
        failure = notes ? error : "Can not convert " + path.string() + ": " + error;
        if (notes) notes->noFrames = true;
        return false;
    }
    if (notes) {
        notes->warnings.insert(notes->warnings.end(), plan.warnings.begin(), plan.warnings.end());
        // Once a frame has been made, a decoding error is only a note and the call still succeeds.
        if (!error.empty()) notes->warnings.push_back(Damage(error));
    }
    return true;
}

}  // namespace vt
