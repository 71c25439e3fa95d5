#include "convert/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "convert/Conversion.h"
#include "convert/FrameAnimation.h"
#include "convert/FrameRoad.h"
#include "convert/FrameVideo.h"
#include "convert/ReelReader.h"
#include "decode/PictureSource.h"
#include "decode/VideoSource.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// The scaler's rows and taps, the 480 x 272 picture it makes and the packed
// frame: bounded by the output size whatever the source.
constexpr uint64_t kScaleWorkBytes = uint64_t{8} << 20;

uint64_t PictureMemory(const VtImage& header, PictureSource& source, const FrameOptions& options) {
    const uint64_t w = static_cast<uint64_t>(std::max(header.GetWidth(), 0));
    const uint64_t h = static_cast<uint64_t>(std::max(header.GetHeight(), 0));
    const uint32_t depth = header.GetBitDepth() == 0 ? 24 : header.GetBitDepth();
    // Rows as the picture model stores them (24 bits unless the header said
    // fewer), plus an alpha plane; the model refuses a picture beyond its
    // limit before allocating it.
    const uint64_t rows = std::min(VtImage::StoredBytes(w, h, depth), VTIMAGE_MAX_MEMORY);
    const uint32_t code = header.GetFormatCode();
    const uint64_t alpha = code == kFormatJPG ? 0 : std::min(w * h, VTIMAGE_MAX_MEMORY);
    // While the picture is decoded: what the decoder's library holds besides
    // it, as its header read says (a multi-scan JPEG's coefficients, the JPEG
    // 2000 library's samples, the raw library's copies, PCX's decoded lines).
    uint64_t decoding = header.settings.workBytes;
    if (code == kFormatMNG) {
        // The library keeps its own copy of the picture at up to eight bytes
        // a pixel, and the whole file.
        decoding += std::min<uint64_t>(8 * w * h, 2 * VTIMAGE_MAX_MEMORY) + source.Bytes();
    }
    // Once it is decoded: the turned copy that the EXIF orientation asks for,
    // held beside the picture while the copy is scaled.
    uint64_t turning = 0;
    if (options.orient && header.settings.orientation >= 2 && header.settings.orientation <= 8) {
        const bool across = header.settings.orientation >= 5;
        turning = std::min(VtImage::StoredBytes(across ? h : w, across ? w : h, depth),
                           VTIMAGE_MAX_MEMORY);
    }
    return rows + alpha + std::max(decoding, turning) + kScaleWorkBytes;
}

// A video: the decoder's frames, one 24-bit picture and its turned copy, the
// scaler's share, the list of its frames' times and of the frames picked (up
// to millions each), and the frames that may wait for their turn.
ConversionNeed VideoMemory(VideoSource& video, const FrameOptions& options) {
    ConversionNeed need;
    const uint64_t w = video.Width();
    const uint64_t h = video.Height();
    const uint64_t picture = VtImage::StoredBytes(w, h, 24);
    need.bytes =
        video.DecoderBytes() + picture + (video.Orientation() != 1 ? picture : 0) + kScaleWorkBytes;
    const VideoPlan plan = PlanVideo(video, options);
    std::string noTimes;
    if (const VideoFrames* frames = video.Frames(noTimes)) {
        need.bytes += uint64_t{frames->times.capacity()} * sizeof(int64_t);
    }
    need.bytes += uint64_t{plan.picks.frames.capacity()} * sizeof(PickedFrame);
    need.frames =
        std::min<uint32_t>(static_cast<uint32_t>(plan.picks.frames.size()), kFramesWaiting);
    need.bytes += uint64_t{need.frames} * kReelFrameBytes;
    return need;
}

}  // namespace

uint64_t EstimatePictureMemory(PictureSource& source) {
    const VtImage* header = source.Header();
    return header ? PictureMemory(*header, source, FrameOptions{}) : 0;
}

uint64_t EstimatePictureMemory(const std::filesystem::path& path) {
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    return source ? EstimatePictureMemory(*source) : 0;
}

ConversionNeed EstimateConversionMemory(PictureSource& source, const FrameOptions& options) {
    if (VideoSource* video = source.Video()) return VideoMemory(*video, options);
    ConversionNeed need;
    const VtImage* read = source.Header();
    if (!read) return need;
    const VtImage& header = *read;
    // A frame made from rows on demand holds the decoder's library and the
    // rows the scaler reads, never the picture.
    need.bytes = TakesRowsOnDemand(header, options)
                     ? header.settings.workBytes + header.settings.rowWorkBytes + kScaleWorkBytes
                     : PictureMemory(header, source, options);
    const uint32_t code = header.GetFormatCode();
    if (options.frames != FrameSelection::kAll || (code != kFormatGIF && code != kFormatMNG)) {
        return need;
    }
    const uint64_t w = static_cast<uint64_t>(std::max(header.GetWidth(), 0));
    const uint64_t h = static_cast<uint64_t>(std::max(header.GetHeight(), 0));
    const uint64_t pixels = std::min(w * h, VTIMAGE_MAX_MEMORY);
    const uint64_t frameRows = std::min(VtImage::StoredBytes(w, h, 24), VTIMAGE_MAX_MEMORY);
    if (code == kFormatGIF) {
        // The screen of the frame reader while the first picture is still
        // held: an index and three colour bytes per pixel, as much again for
        // the copy kept for "restore to previous", the 24-bit frame composed
        // from it and one row of an image.
        need.bytes += 8 * std::min(pixels, VTIMAGE_MAX_MEMORY / 3) + frameRows + w;
    } else {
        // The library's canvas (four bytes a pixel) and the frame made from
        // it, with its alpha plane.
        need.bytes += 4 * pixels + frameRows + pixels;
    }
    // Each frame is then scaled as a picture is (the scaler's share is
    // already counted), and waits to be written: at most kFramesWaiting of
    // them, until the picture's turn comes and they go to the reel as they
    // are made.
    need.frames = std::min(FramesToTake(code, source, options), kFramesWaiting);
    need.bytes += uint64_t{need.frames} * kReelFrameBytes;
    return need;
}

ConversionNeed EstimateConversionMemory(const std::filesystem::path& path,
                                        const FrameOptions& options) {
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    return source ? EstimateConversionMemory(*source, options) : ConversionNeed{};
}

std::string OverBudgetReason(uint64_t need, uint64_t budget) {
    return "needs " + FormatBytes(need) + " of memory to decode, more than the budget of " +
           FormatBytes(budget);
}

uint64_t DefaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    uint64_t physical = pages > 0 && pageSize > 0
                            ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                            : uint64_t{4} << 30;
    return std::max<uint64_t>(physical / 4, uint64_t{256} << 20);
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (value < 10.0 && value != static_cast<double>(static_cast<uint64_t>(value))) {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    }
    return text;
}

bool ParseByteSize(const std::string& text, uint64_t& bytes) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    std::string suffix = text.substr(i);
    for (char& c : suffix) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    int shift = 0;
    if (!suffix.empty()) {
        const char unit = suffix[0];
        const std::string rest = suffix.substr(1);
        if (rest != "" && rest != "B" && rest != "IB") return false;
        switch (unit) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            case 'T':
                shift = 40;
                break;
            case 'B':
                if (!rest.empty()) return false;
                break;
            default:
                return false;
        }
    }
    if (value == 0 || value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

bool MemoryBudget::Acquire(uint64_t ticket, uint64_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || turn_ == ticket; });
    if (aborted_) return false;
    if (bytes > total_) {
        ++turn_;
        changed_.notify_all();
        return false;
    }
    changed_.wait(lock, [&] { return aborted_ || used_ + bytes <= total_; });
    if (aborted_) return false;
    used_ += bytes;
    ++turn_;
    changed_.notify_all();
    return true;
}

void MemoryBudget::Release(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    changed_.notify_all();
}

void MemoryBudget::Abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
}

uint64_t MemoryBudget::InUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace vt
