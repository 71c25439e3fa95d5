// A video file as a source of pictures: its best video stream, read through
// the stream the file was opened as (never by its name), decoded and turned
// into 24-bit pictures by one fixed colour conversion.
//
// Only the file itself is read. The container is read by one of a short list
// of demuxers of real container formats (VideoDemuxers); playlists, lists of
// other files, picture sequences and network addresses have no demuxer here,
// and any attempt of a demuxer to open another file or address is refused.
//
// Colour: the decoded frames are converted to 8-bit RGB with the matrix and
// range the stream declares: BT.709, BT.601, SMPTE 240M, FCC or BT.2020
// (non-constant); BT.601 when it declares none; limited range unless it
// declares full range. 8-bit YUV frames (4:2:0, 4:2:2, 4:4:4 in planes, NV12
// and NV21) take the integer conversion of YuvToRgb.h, with the chroma siting
// the frame declares; other pixel formats take swscale's bit-exact,
// accurately rounded path (chroma interpolated linearly to full resolution).
// The same file gives the same pictures on every machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/VideoTiming.h"

namespace vt {

class VtFile;
class VtImage;

// True when this build reads videos at all (built with the video module;
// whether the module loads is known when a video is opened).
bool VideosSupported();

// True when the path ends as a video container's files do (.mp4, .m4v, .mov,
// .mkv, .webm, .avi, .mpg, .mpeg, .ts, .m2ts, .mts, .ogv, .flv, .wmv, .asf,
// .nut, .3gp, .y4m; any case).
bool IsVideoName(const std::filesystem::path& path);

// The endings of video file names (without the dot, lower case), as
// IsVideoName knows them.
std::span<const std::string_view> VideoNameEndings();

// The demuxers a video may be read with, as avformat names them, separated by
// commas.
const char* VideoDemuxers();

// Where a video's reading stops, whatever the file says.
struct VideoLimits {
    uint64_t maxPixels = uint64_t{8192} * 8192;  // of one frame
    uint32_t maxSide = 16384;                    // width or height
    uint32_t maxPackets = 4'000'000;             // video frames read from the file
};

// What the frames of a video are, from its packets (nothing decoded).
struct VideoFrames {
    std::vector<int64_t> times;  // presentation times from time zero, ascending
    int64_t end = 0;             // when the last frame's display ends
    int64_t zero = 0;            // time zero, microseconds on the stream's clock
    bool cut = false;            // more frames than VideoLimits::maxPackets
};

// A video being read. The reading itself lives in the video module (see
// VideoModule.h), loaded the first time a video is opened; a run that opens
// none never loads the video libraries.
class VideoSource {
  public:
    // Reads the container's header from stream (its position is where the
    // file begins): nothing, with the reason, when no allowed demuxer takes it,
    // it holds no video stream that can be decoded, or its frame size is
    // beyond the limits, or when video support is not available (a build
    // without it, or a video module that is missing or can't be loaded). The
    // stream must outlive the source.
    static std::unique_ptr<VideoSource> Open(VtFile& stream, std::string& reason,
                                             const VideoLimits& limits = {});
    virtual ~VideoSource() = default;
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // The frame size as stored (before the rotation).
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    // The stream's rotation as an EXIF orientation: 1, 6 (a quarter turn
    // clockwise), 3 (half a turn) or 8 (a quarter turn anticlockwise).
    virtual int32_t Orientation() const = 0;
    // "matroska,webm", "h264", "yuv420p" and the like, for the dry run.
    virtual std::string Describe() const = 0;
    // Memory that decoding takes besides the 24-bit picture: the decoder's
    // reference frames and threads.
    virtual uint64_t DecoderBytes() const = 0;

    // The frames' times, read once from the packets (later calls give the
    // same answer). False with the reason when the file gives no frame time.
    virtual const VideoFrames* Frames(std::string& error) = 0;

    // Decodes the frames picked (in order; see PickFrames) and calls onFrame
    // with each as a 24-bit picture; a frame picked k times in a row is
    // handed over k times. onFrame gives false to stop. progress, when set,
    // is told the time reached after each frame decoded, picked or not, and
    // gives false to stop (a cancel between picks far apart). Gives the
    // pictures handed over; error says why fewer than picked were, when they
    // were.
    using FrameFn = std::function<bool(VtImage& picture, const PickedFrame& pick)>;
    using ProgressFn = std::function<bool(int64_t reached)>;
    virtual uint32_t Decode(const FramePicks& picks, const FrameFn& onFrame, std::string& error,
                            const ProgressFn& progress = {}) = 0;

  protected:
    VideoSource() = default;
};

}  // namespace vt
