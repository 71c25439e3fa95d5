/*
 * Takes a picture through orientation, fit, scaling and reduction to RGB565, and hands each
 * finished frame to the emit callback. MakeReelFrames sends a single picture, or an animation's
 * frames one by one, through MakePictureFrame. MakeFrameFromRows is the other way in, for pictures
 * that TakesRowsOnDemand accepts: it scales straight from the rows and joins the first road at
 * EmitDisplay. SummarisePicture makes the same choices but emits nothing, so a change to how
 * frames are chosen or turned has to be made there too.
 */
#include "convert/FrameRoad.h"

#include <optional>
#include <utility>

#include "convert/FrameAnimation.h"
#include "convert/FrameOrient.h"
#include "convert/FrameReduce.h"
#include "convert/FrameScale.h"
#include "decode/PictureSource.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// The 480 x 272 picture of a frame reduced to RGB565 and handed to emit.
bool EmitDisplay(const VtImage& display, const std::filesystem::path& path,
                 const FrameOptions& options, const EmitFrame& emit, std::string& failure) {
    std::optional<std::vector<uint8_t>> frame = PackDisplayFrame(display, options.dither);
    if (!frame) {
        failure = "Can not convert " + path.string() + ": no memory for a frame";
        return false;
    }
    // The bytes are moved out, so frame must not be read after this call, whatever emit answers.
    if (!emit(std::move(*frame))) {
        failure =
            "Can not convert " + path.string() + ": its frames need more memory than the budget";
        return false;
    }
    return true;
}

}  // namespace

// One picture as one frame: orient, fit and scale, reduce, then the sink.
bool MakePictureFrame(VtImage& picture, const std::filesystem::path& path,
                      const FrameOptions& options, const EmitFrame& emit, std::string& failure) {
    // Points at whichever picture the later stages read: the caller's own, or the turned copy.
    // Orientation 1 needs no turning and so costs no copy.
    VtImage* source = &picture;
    std::unique_ptr<VtImage> oriented;
    if (const int32_t o = AppliedOrientation(picture, options); o != 1) {
        oriented = OrientPicture(picture, o);
        if (!oriented) {
            failure = "Can not turn " + path.string() + ": no memory for the turned picture";
            return false;
        }
        source = oriented.get();
    }
    const FitPlan plan = PlanFit(options.fit, source->GetWidth(), source->GetHeight());
    std::unique_ptr<VtImage> display = ScaleIntoFrame(*source, plan, options.background);
    if (!display) {
        failure = "Can not scale " + path.string();
        // The scaler's reason is looked up on the picture it was given, which is the turned copy
        // if there is one.
        if (source->LastErrorText()[0] != '\0') {
            failure += std::string(": ") + source->LastErrorText();
        }
        return false;
    }
    // Frees the turned copy before the frame's bytes are allocated, which lowers the peak memory.
    // From here on source may dangle; only display is used.
    oriented.reset();
    return EmitDisplay(*display, path, options, emit, failure);
}

bool TakesRowsOnDemand(const VtImage& header, const FrameOptions& options) {
    if (header.settings.rowWorkBytes == 0 || TakesAllFrames(header, options) ||
        AppliedOrientation(header, options) != 1) {
        return false;
    }
    const FitPlan plan = PlanFit(options.fit, header.GetWidth(), header.GetHeight());
    // Has to agree with ScaleRowsIntoFrame, which refuses a part already of its box's size: a 300
    // x 200 part for a 300 x 200 box must take the whole picture's road.
    return plan.source.width != plan.target.width || plan.source.height != plan.target.height;
}

RowsRoad MakeFrameFromRows(PictureSource& source, const FrameOptions& options,
                           const EmitFrame& emit, std::string& failure, std::string& loadFailure,
                           Warnings& warnings) {
    std::unique_ptr<RowSource> rows = source.OpenRows(loadFailure);
    if (!rows) return RowsRoad::kUnread;
    const FitPlan plan = PlanFit(options.fit, rows->Width(), rows->Height());
    // A null display can mean an unreadable row or a failed scaling. It is therefore tested only
    // after Finish, so that a read error comes out as kUnread and not as kFailed.
    std::unique_ptr<VtImage> display = ScaleRowsIntoFrame(*rows, plan, options.background);
    // The rest of the file is read as a whole decode reads it, for its
    // warnings and errors; a row that could not be read fails here too.
    if (!rows->Finish()) {
        loadFailure = rows->Model().LastErrorText();
        return RowsRoad::kUnread;
    }
    // Replaces the caller's list rather than adding to it, and only after Finish, which may still
    // find damage. On kUnread the list is left as it was.
    warnings.clear();
    for (const std::string& text : rows->Model().Warnings()) warnings.push_back(Damage(text));
    if (!display) {
        failure = "Can not scale " + source.Path().string();
        if (rows->Model().LastErrorText()[0] != '\0') {
            failure += std::string(": ") + rows->Model().LastErrorText();
        }
        return RowsRoad::kFailed;
    }
    // The reader is let go before the frame is packed, so the two need not share memory. Its
    // warnings and error texts have to be copied out before this point.
    rows.reset();
    return EmitDisplay(*display, source.Path(), options, emit, failure) ? RowsRoad::kMade
                                                                        : RowsRoad::kFailed;
}

bool MakeReelFrames(VtImage& picture, PictureSource& source, const FrameOptions& options,
                    const EmitFrame& emit, std::string& failure, FrameNotes* notes) {
    const std::filesystem::path& path = source.Path();
    if (!TakesAllFrames(picture, options)) {
        return MakePictureFrame(picture, path, options, emit, failure);
    }
    std::string error;
    Warnings warnings;
    // Tells a frame that could not be made or was refused from a reader that found none; the
    // reader itself returns only a count.
    bool ok = true;
    const uint32_t count = ReadAnimationFrames(
        picture.GetFormatCode(), source, options,
        [&](VtImage& frame) {
            ok = MakePictureFrame(frame, path, options, emit, failure);
            return ok;
        },
        error, warnings);
    // When ok is false, failure already holds the frame's own message and must not be overwritten,
    // even if the count is 0.
    if (ok && count == 0) {
        // Not one frame: the picture is left out like one that does not load.
        if (error.empty()) error = "the animation has no frame";
        failure = notes ? error : "Can not convert " + path.string() + ": " + error;
        if (notes) notes->noFrames = true;
        return false;
    }
    if (ok && notes) {
        notes->warnings.insert(notes->warnings.end(), warnings.begin(), warnings.end());
    }
    return ok;
}

PictureSummary SummarisePicture(const VtImage& picture, PictureSource& source,
                                const FrameOptions& options) {
    PictureSummary s;
    if (TakesAllFrames(picture, options)) {
        std::string error;
        // Without a callback the reader hands out no frames, but its count and warnings come from
        // the same function the conversion uses.
        s.frames = ReadAnimationFrames(picture.GetFormatCode(), source, options, nullptr, error,
                                       s.warnings);
        if (s.frames == 0) s.failure = error.empty() ? "the animation has no frame" : error;
    }
    s.orientation = AppliedOrientation(picture, options);
    // Orientations from 5 up swap the sides, so the plan is made for the turned size without
    // turning anything: 4000 x 3000 with orientation 6 is fitted as 3000 x 4000.
    const bool turned = s.orientation >= 5;
    s.plan = PlanFit(options.fit, turned ? picture.GetHeight() : picture.GetWidth(),
                     turned ? picture.GetWidth() : picture.GetHeight());
    return s;
}

}  // namespace vt
