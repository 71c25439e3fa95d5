// The reel being edited: its frames in order, each packed as the reel holds
// it (480 x 272 RGB565, 261,120 bytes), and, for a frame made from a picture
// in this session, where it came from and how, so that it can be made again
// with other choices. A frame of a reel on disk is not held in memory: it is
// read from the reel when it is needed, and only frames made or changed here
// are kept. Frames read from a reel are never made again: their bytes stay
// exactly as read. Plain C++, so that the editing can be tested without a
// display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/FrameOptions.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"
#include "convert/ReelStream.h"
#include "convert/UserPort.h"

namespace vt {

// The picture a frame was made from: the frame is frame `index` of what the
// conversion road makes of `picture` with `options`.
struct FrameSource {
    std::filesystem::path picture;
    uint32_t index = 0;
    FrameOptions options;
};

using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What tells one state of a file from another: the file itself (device and
// inode), its size and the time of its last change.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path now; nothing when there is none to read.
std::optional<FileStamp> StampOf(const std::filesystem::path& path);

// A reel on disk that frames are read from when they are needed. The file is
// kept open while any frame refers to it, so that its frames stay readable
// when the file is replaced under its name (by a save, or by another program)
// until they are no longer used. Reading is safe from several threads.
class ReelStore {
  public:
    // Nothing, with the reason in error, when the file cannot be opened.
    static std::shared_ptr<const ReelStore> Open(const std::filesystem::path& path,
                                                 std::string& error);
    const std::filesystem::path& Path() const { return path_; }
    const ReelInfo& Info() const { return reader_->Info(); }
    // The file as it was opened.
    const FileStamp& Stamp() const { return stamp_; }
    // The file is shorter now than when it was opened.
    bool CutShort() const;
    // Reads frame k; false when the file does not hold it (any more).
    bool ReadFrame(uint32_t k, std::vector<uint8_t>& frame) const {
        return reader_->ReadFrame(k, frame);
    }

  private:
    ReelStore(std::filesystem::path path, std::unique_ptr<ReelReader> reader, FileStamp stamp);
    std::filesystem::path path_;
    std::unique_ptr<ReelReader> reader_;
    FileStamp stamp_;
};

struct EditorFrame {
    // Unique within the program run: follows the frame wherever it moves.
    uint64_t id = 0;
    // The frame made or changed in the editor; null for a frame that is read
    // from its reel.
    FrameBytes bytes;
    std::shared_ptr<const ReelStore> reel;
    uint32_t index = 0;  // in reel
    std::optional<FrameSource> source;
};

// A new frame with an id of its own.
EditorFrame MakeEditorFrame(std::vector<uint8_t>&& bytes, std::optional<FrameSource> source = {});
// Frame k of a reel, read from it when needed, with an id of its own.
EditorFrame MakeReelFrame(std::shared_ptr<const ReelStore> reel, uint32_t k);

// The bytes of a frame: those held, or read from its reel now. Null when the
// reel no longer holds the frame (the file was cut short on disk), or the
// memory for it cannot be had.
FrameBytes LoadFrameBytes(const EditorFrame& frame);

// The whole frames of a reel (those its header counts and the file holds
// whole), with what the header says; the frames are read from the reel when
// needed. Nothing, with the reason in error, when the file cannot be opened;
// a damaged reel gives the frames it holds whole.
struct ReelContent {
    ReelInfo info;
    std::shared_ptr<const ReelStore> store;
    std::vector<EditorFrame> frames;
};
std::optional<ReelContent> ReadReelContent(const std::filesystem::path& path, std::string& error);

// Frames a reel holds whole: those counted by a complete header, at most what
// the file's size holds.
uint32_t WholeFrames(const ReelInfo& info);

// What a conversion of pictures made.
struct ConvertedFrames {
    std::vector<EditorFrame> frames;
    StreamResult result;
    // The run stopped with a message (told through the port).
    bool stopped = false;
};

// Converts pictures on the conversion road (StreamPictures) with options,
// each frame remembering its picture. Messages and failures go through port
// on the calling thread; progress as StreamOptions::progress.
ConvertedFrames ConvertToFrames(const std::vector<std::filesystem::path>& pictures,
                                StreamOptions options, UserPort& port);

// Makes the frame of source again on the same road; nothing when the picture
// no longer loads or gives fewer frames (told through port).
std::optional<std::vector<uint8_t>> RenderFrame(const FrameSource& source, UserPort& port);

// Makes frames again: each frame's picture with its options. Frames of one
// picture with the same options are made by one pass of the road (a video is
// decoded once for all of its frames). Gives the frames made, each with the id
// of the frame it stands for; a frame whose picture no longer gives it is left
// out (told through port). Stops early when stop is requested.
std::vector<EditorFrame> RenderFrames(const std::vector<EditorFrame>& frames, UserPort& port,
                                      std::stop_token stop = {},
                                      const std::function<void(size_t)>& progress = {});

class ReelDocument {
  public:
    size_t Size() const { return frames_.size(); }
    bool Empty() const { return frames_.empty(); }
    const EditorFrame& At(size_t row) const { return frames_[row]; }
    const std::vector<EditorFrame>& Frames() const { return frames_; }
    // The row of the frame with this id, or nothing.
    std::optional<size_t> RowOf(uint64_t id) const;

    void Assign(std::vector<EditorFrame> frames) { frames_ = std::move(frames); }
    // Puts frames before row (at most Size()).
    void Insert(size_t row, std::vector<EditorFrame> frames);
    // Takes out count frames from row and gives them back.
    std::vector<EditorFrame> Take(size_t row, size_t count);
    // Puts the frames in the order given: order[i] is the row whose frame
    // becomes row i; order must hold every row once.
    bool Reorder(const std::vector<size_t>& order);
    void Replace(size_t row, EditorFrame frame) { frames_[row] = std::move(frame); }

    // Writes header and frames through writer and finishes it; false (the
    // target left as it was, the reason in writer or in error) when a write
    // fails, a frame can no longer be read from its reel, or a stop is
    // requested. progress is told the frames written so far.
    bool Write(ReelWriter& writer, std::stop_token stop = {},
               const std::function<void(size_t)>& progress = {},
               std::string* error = nullptr) const;

    // After the frames were written to reel, in this order: every frame is
    // read from there from now on (its held bytes are let go). False, and
    // nothing changed, when reel does not hold as many frames.
    bool Rebind(const std::shared_ptr<const ReelStore>& reel);
    // The frames held in memory (made or changed in the editor).
    size_t HeldFrames() const;

  private:
    std::vector<EditorFrame> frames_;
};

// The order that moves the rows given (any order, each once) to stand
// together, in their order, before the frame that was at row `before` (Size()
// for the end); nothing when a row is out of range.
std::optional<std::vector<size_t>> MoveOrder(size_t size, std::vector<size_t> rows, size_t before);

// The order that undoes order.
std::vector<size_t> InverseOrder(const std::vector<size_t>& order);

}  // namespace vt
