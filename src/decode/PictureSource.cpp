/*
 * Answers questions about one picture or video from a single shared stream. Every reader moves
 * that stream, so each operation that reads it first goes back to start_ through Rewind. The
 * header, the video and the latest frame count are kept, failures included, while Decode and
 * ForEachFrame read the file again on each call. Video also leaves behind the refusal that a later
 * failed Decode reports.
 */
#include "decode/PictureSource.h"

#include <utility>

#include "decode/GifFrames.h"
#include "decode/Loader.h"
#include "decode/MngFrames.h"
#include "decode/VideoSource.h"
#include "decode/VtImageBMP.h"
#include "decode/VtImageJPG.h"
#include "decode/VtImagePNG.h"
#include "image/FormatCode.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {

uint32_t FormatCodeForPath(const std::filesystem::path& path) {
    const std::string& s = path.native();
    return FormatForNameEnding(s.size() <= 3 ? s : s.substr(s.size() - 3));
}

std::unique_ptr<PictureSource> PictureSource::Open(const std::filesystem::path& path,
                                                   std::string& reason) {
    auto file = std::make_unique<VtIOFile>();
    if (!file->Open(path)) {
        reason = file->OpenError();
        return nullptr;
    }
    return std::unique_ptr<PictureSource>(new PictureSource(std::move(file), path));
}

// Relies on the order of the members: owned_ is set before stream_ refers to its file, and
// namedFormat_ reads path_, since the parameter has been moved from by then.
PictureSource::PictureSource(std::unique_ptr<VtIOFile> file, std::filesystem::path path)
    : owned_(std::move(file)),
      stream_(*owned_),
      start_(0),
      path_(std::move(path)),
      namedFormat_(FormatCodeForPath(path_)) {}

// The picture begins where the stream stands now, not at its byte 0, so the caller positions the
// stream first.
PictureSource::PictureSource(VtFile& stream, std::filesystem::path path)
    : stream_(stream),
      start_(stream.Tell()),
      path_(std::move(path)),
      namedFormat_(FormatCodeForPath(path_)) {}

// Defined here, where VtImage and VideoSource are complete types, as the unique_ptr members need
// to delete them.
PictureSource::~PictureSource() = default;

bool PictureSource::Rewind() {
    return stream_.Seek(start_, SeekOrigin::kStart);
}

uint64_t PictureSource::Bytes() {
    const int64_t size = stream_.Size();
    return size > start_ ? static_cast<uint64_t>(size - start_) : 0;
}

VideoSource* PictureSource::Video() {
    if (videoTried_) return video_.get();
    videoTried_ = true;
    const bool named = IsVideoName(path_);
    // Without a video's name, a header that a picture decoder can read settles the matter and no
    // video is opened.
    if (!named && Header()) return nullptr;
    std::string reason;
    if (Rewind()) video_ = VideoSource::Open(stream_, reason);
    // The reason is still empty when Rewind failed, because VideoSource::Open was then not called.
    if (!video_ && named) videoRefusal_ = reason.empty() ? "can't seek in the file" : reason;
    return video_.get();
}

const VtImage* PictureSource::Header() {
    if (!headerRead_) {
        headerRead_ = true;
        auto header = std::make_unique<VtImage>(0);
        header->RequestSizeOnly();
        header->SetStop(stop_);
        if (Rewind() && LoadStream(*header, stream_, namedFormat_)) header_ = std::move(header);
    }
    return header_.get();
}

bool PictureSource::Decode(VtImage& picture) {
    if (!Rewind()) {
        picture.SetLastError("Decode: can't seek in stream");
        return false;
    }
    picture.SetStop(stop_);
    if (LoadStream(picture, stream_, namedFormat_)) return true;
    // A file named as a video says why it is not one.
    if (!videoRefusal_.empty()) picture.SetLastError("%s", videoRefusal_.c_str());
    return false;
}

std::unique_ptr<RowSource> PictureSource::OpenRows(std::string& reason) {
    const VtImage* header = Header();
    if (!header || header->settings.rowWorkBytes == 0) {
        reason = "its rows are only decoded whole";
        return nullptr;
    }
    if (!Rewind()) {
        reason = "Decode: can't seek in stream";
        return nullptr;
    }
    // Chosen by the format code in the header that was read, not by namedFormat_, so the file's
    // name does not decide which row reader runs.
    if (header->GetFormatCode() == kFormatJPG) return VtImageJPG::OpenRows(stream_, reason, stop_);
    if (header->GetFormatCode() == kFormatPNG) return VtImagePNG::OpenRows(stream_, reason, stop_);
    if (header->GetFormatCode() == kFormatBMP) return VtImageBMP::OpenRows(stream_, reason, stop_);
    reason = "its rows are only decoded whole";
    return nullptr;
}

FrameCount PictureSource::CountFrames(uint32_t format, uint32_t most) {
    // Only the latest count is kept. The limit is part of the key because it caps the result: 10
    // images counted with most 10 do not tell how many a limit of 50 would give.
    if (countedFor_ && countedFor_->format == format && countedFor_->most == most) {
        return counted_;
    }
    FrameCount count;
    if (Rewind()) {
        if (format == kFormatMNG) {
            count.images = CountMngImages(stream_, most, &count.screenPixels);
        } else if (format == kFormatGIF) {
            count.images = CountGifFrames(stream_, most, &count.screenPixels);
        }
    }
    // A failed Rewind or another format is remembered too, as a count of zero.
    countedFor_ = CountKey{format, most};
    counted_ = count;
    return count;
}

uint32_t PictureSource::ForEachFrame(uint32_t format, uint32_t limit,
                                     const std::function<bool(VtImage&)>& onFrame,
                                     std::string& error) {
    if (!Rewind()) {
        error = "Can not read " + path_.string() + ": can't seek in the file";
        return 0;
    }
    // Any format but kFormatMNG is read as a GIF below.
    if (format == kFormatMNG) {
        return onFrame ? ForEachMngFrame(stream_, limit, onFrame, error)
                       : CountMngFramesMade(stream_, limit, error);
    }
    return onFrame ? ForEachGifFrame(stream_, limit, onFrame, error)
                   : CountGifFramesMade(stream_, limit, error);
}

}  // namespace vt
