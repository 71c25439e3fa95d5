// A picture file opened once. Everything a conversion asks of a picture comes
// from that one descriptor: the header the memory budget is taken for, the
// frame count of an animation, the picture (frame 1) and the further frames.
// A file changed on disk between two of those reads can therefore not give a
// budget for one content and a picture of another, and a path swapped for a
// pipe after the check is never opened.
//
// Later kinds of input (reels, videos, decoders that deliver rows on demand)
// answer the same questions: a header, a number of frames, frames in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "decode/VtFile.h"

namespace vt {

class RowSource;
class VtImage;
class VideoSource;

// The name-ending rule: the format code of a path's last three characters
// (upper-cased): BMP 1, JPG 3, PNG 4, PCX 8, anything else 0 (by content).
uint32_t FormatCodeForPath(const std::filesystem::path& path);

// Images of an animation counted from its file, without decoding them.
struct FrameCount {
    uint32_t images = 0;        // at most the number asked for
    uint64_t screenPixels = 0;  // the screen every frame is composed on
};

class PictureSource {
  public:
    // Opens path for reading (a regular file only, see OpenRegularFile).
    // Nothing, with the reason in reason, when it cannot be opened.
    static std::unique_ptr<PictureSource> Open(const std::filesystem::path& path,
                                               std::string& reason);
    // Reads a stream the caller keeps open (pictures in memory); path names
    // it in messages and its name ending picks the first decoder tried.
    PictureSource(VtFile& stream, std::filesystem::path path);
    ~PictureSource();
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // The caller's stop, handed to every decoder this source runs: a stop
    // requested through it ends a decode within the picture ("Cancelled").
    void SetStop(std::stop_token stop) { stop_ = std::move(stop); }
    // The file's length in bytes (0 when unknown).
    uint64_t Bytes();

    // The video the file holds, opened once: tried first when the name ends
    // as a video's does (IsVideoName), else only when no picture decoder
    // reads the file's header, so that pictures are detected as they always
    // were. Null when the file is no video.
    VideoSource* Video();

    // The picture's header, read once without its pixels (size, depth, the
    // decoder's own buffers in settings.workBytes, the EXIF orientation):
    // null when no decoder reads it.
    const VtImage* Header();

    // Decodes the whole picture (frame 1 of an animation) into picture: the
    // decoder of the name ending first, then detection by content. False with
    // the decoder's message in picture's lastError.
    bool Decode(VtImage& picture);

    // The picture (frame 1) as rows on demand, from a decoder that delivers
    // them (its header's rowWorkBytes is set): the scaler reads the rows it
    // needs and the decoder skips the others. The rows are read from this
    // source's file: the source must outlive them. Nothing, with the
    // decoder's reason in reason, when the picture cannot be read so.
    std::unique_ptr<RowSource> OpenRows(std::string& reason);

    // The images of the animation (format kFormatGIF or kFormatMNG), at most
    // most, counted once for each format and limit.
    FrameCount CountFrames(uint32_t format, uint32_t most);

    // Calls onFrame with each frame of the animation, at most limit, composed
    // as the format's frame reader does (frame 1 is the decoder's picture);
    // onFrame gives false to stop. Without onFrame the frames are only
    // counted, as they would be made. Gives the frames made; error says why
    // the animation ended before limit, when it did.
    uint32_t ForEachFrame(uint32_t format, uint32_t limit,
                          const std::function<bool(VtImage&)>& onFrame, std::string& error);

  private:
    PictureSource(std::unique_ptr<VtIOFile> file, std::filesystem::path path);
    // The stream at the start of the picture; false when it cannot go there.
    bool Rewind();

    std::unique_ptr<VtIOFile> owned_;
    VtFile& stream_;
    int64_t start_ = 0;
    std::filesystem::path path_;
    uint32_t namedFormat_ = 0;
    std::stop_token stop_;
    std::unique_ptr<VtImage> header_;
    std::unique_ptr<VideoSource> video_;
    bool videoTried_ = false;
    // Why a file named as a video is none: the reason a failed decode gives.
    std::string videoRefusal_;
    bool headerRead_ = false;
    struct CountKey {
        uint32_t format = 0;
        uint32_t most = 0;
    };
    std::optional<CountKey> countedFor_;
    FrameCount counted_;
};

}  // namespace vt
