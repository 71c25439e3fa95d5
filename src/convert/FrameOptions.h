// How a picture becomes a frame: how it is fitted into the display, whether
// its EXIF orientation is applied, how its colours are reduced to RGB565 and
// which frames of an animated picture are taken. The defaults give the reel
// that the conversion road always gave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class PictureSource;
class VtImage;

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
};

// Names on the command line ("stretch", "contain", ...); nothing when unknown.
std::optional<FitMode> ParseFitMode(std::string_view text);
std::optional<DitherMode> ParseDitherMode(std::string_view text);
std::optional<FrameSelection> ParseFrameSelection(std::string_view text);
// "RRGGBB" (hex digits, any case, an optional leading '#') as 0xRRGGBB.
std::optional<uint32_t> ParseBackground(std::string_view text);
const char* FitModeName(FitMode mode);
const char* DitherModeName(DitherMode mode);

// A rectangle in picture coordinates: x from the left, y from the TOP.
struct Box {
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// Where a picture of width x height goes (all integer arithmetic):
//  - source: the part of the picture that is scaled (the whole picture, or
//    the crop of kCover);
//  - target: the box in the 480 x 272 frame it is scaled to (the whole frame,
//    or the centred box of kContain).
struct FitPlan {
    Box source;
    Box target;
};
FitPlan PlanFit(FitMode mode, int32_t width, int32_t height);

// The EXIF orientation as a new picture (1 or an unknown value: nothing, the
// picture stays as it is). 2 mirrors left-right, 3 turns by 180 degrees, 4
// mirrors top-bottom, 5 mirrors along the main diagonal, 6 turns clockwise
// by 90 degrees, 7 mirrors along the other diagonal, 8 turns anticlockwise.
// Paletted pictures keep their depth and palette.
std::unique_ptr<VtImage> OrientPicture(const VtImage& picture, int32_t orientation);

// The part box (y from the top) of a picture copied into a picture of its own,
// with the same depth and palette.
std::unique_ptr<VtImage> CropPicture(const VtImage& picture, const Box& box);

// The 480 x 272 picture of one frame, fitted as options say (orientation is
// not applied here). Nothing when it cannot be made.
std::unique_ptr<VtImage> FitToDisplay(VtImage& picture, const FrameOptions& options);

// One reel frame of a 480 x 272 picture, reduced to RGB565 as dither says
// (kNone gives exactly PackFrame). Nothing when the picture is not 480 x 272
// or memory is short.
std::optional<std::vector<uint8_t>> PackDisplayFrame(const VtImage& display, DitherMode dither);

// The three reductions on a top-down frame of 480 x 272 red, green, blue
// bytes; the result is the reel frame (little-endian RGB565), or empty when rgb
// does not hold exactly those bytes.
std::vector<uint8_t> ReduceFrame(const std::vector<uint8_t>& rgb, DitherMode dither);

// The orientation that the conversion will apply to picture.
int32_t AppliedOrientation(const VtImage& picture, const FrameOptions& options);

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

// What a picture would become, without making it.
struct PictureSummary {
    int32_t orientation = 1;  // as applied
    FitPlan plan;             // for the picture as turned
    uint32_t frames = 1;      // reel frames it gives
    // As the conversion tells them: frames left out, a file that ends early.
    std::vector<std::string> warnings;
    // Set when the animation gives no frame at all: the conversion reports
    // the picture as one that did not load, with this reason.
    std::string failure;
};
PictureSummary SummarisePicture(const VtImage& picture, PictureSource& source,
                                const FrameOptions& options);

// What MakeReelFrames tells besides its frames.
struct FrameNotes {
    // Frames left out by maxFrameWork, an animation that ends early.
    std::vector<std::string> warnings;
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
bool MakeReelFrames(VtImage& picture, PictureSource& source, const FrameOptions& options,
                    const EmitFrame& emit, std::string& failure, FrameNotes* notes = nullptr);

}  // namespace vt
