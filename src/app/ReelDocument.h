// The reel being edited: its frames in order, each kept packed as the reel
// holds it (480 x 272 RGB565, 261,120 bytes), and, for a frame made from a
// picture in this session, where it came from and how, so that it can be made
// again with other choices. Frames read from a reel are never made again:
// their bytes stay exactly as read. Plain C++, so that the editing can be
// tested without a display.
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

struct EditorFrame {
    // Unique within the program run: follows the frame wherever it moves.
    uint64_t id = 0;
    FrameBytes bytes;
    std::optional<FrameSource> source;
};

// A new frame with an id of its own.
EditorFrame MakeEditorFrame(std::vector<uint8_t>&& bytes, std::optional<FrameSource> source = {});

// The whole frames of a reel (those its header counts and the file holds
// whole), with what the header says. Nothing, with the reason in error, when
// the file cannot be opened; a damaged reel gives the frames it holds whole.
struct ReelContent {
    ReelInfo info;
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
    // target left as it was, the reason in writer) when a write fails or
    // a stop is requested. progress is told the frames written so far.
    bool Write(ReelWriter& writer, std::stop_token stop = {},
               const std::function<void(size_t)>& progress = {}) const;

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
