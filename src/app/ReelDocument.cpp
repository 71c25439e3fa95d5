#include "app/ReelDocument.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <utility>

#include "app/MemoryReel.h"

namespace vt {

namespace {

std::atomic<uint64_t> nextFrameId{1};

}  // namespace

EditorFrame MakeEditorFrame(std::vector<uint8_t>&& bytes, std::optional<FrameSource> source) {
    EditorFrame frame;
    frame.id = nextFrameId.fetch_add(1);
    frame.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    frame.source = std::move(source);
    return frame;
}

uint32_t WholeFrames(const ReelInfo& info) {
    if (!info.complete) return 0;
    const uint64_t whole =
        info.fileSize > kReelHeaderSize ? (info.fileSize - kReelHeaderSize) / kReelFrameBytes : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(info.frameCount, whole));
}

std::optional<ReelContent> ReadReelContent(const std::filesystem::path& path, std::string& error) {
    std::unique_ptr<ReelReader> reader = ReelReader::Open(path, error);
    if (!reader) return std::nullopt;
    ReelContent content;
    content.info = reader->Info();
    const uint32_t whole = WholeFrames(content.info);
    // The count is bounded by the file's size, so the frames read are what
    // the file holds, however large its header's count.
    content.frames.reserve(whole);
    for (uint32_t k = 0; k < whole; ++k) {
        std::vector<uint8_t> frame;
        if (!reader->ReadFrame(k, frame)) break;
        content.frames.push_back(MakeEditorFrame(std::move(frame)));
    }
    return content;
}

ConvertedFrames ConvertToFrames(const std::vector<std::filesystem::path>& pictures,
                                StreamOptions options, UserPort& port) {
    ConvertedFrames out;
    MemoryFrameSink sink;
    // The frames written since the last picture was handled are that
    // picture's: the road writes a picture's frames before telling it.
    std::vector<std::pair<size_t, size_t>> ranges;  // picture, first frame
    size_t counted = 0;
    const auto progress = std::move(options.progress);
    options.progress = [&](size_t done, size_t total, const std::filesystem::path& path) {
        if (sink.Count() > counted && done > 0) ranges.emplace_back(done - 1, counted);
        counted = sink.Count();
        if (progress) progress(done, total, path);
    };
    options.writeWhenNoneLoaded = false;
    out.result = StreamPictures(pictures, sink, port, options);
    if (!out.result.written || !sink.Finished()) {
        out.stopped = !out.result.cancelled && !out.result.noneLoaded;
        return out;
    }
    ReelFrames frames = sink.TakeFrames();
    out.frames.reserve(frames.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
        const size_t end = r + 1 < ranges.size() ? ranges[r + 1].second : frames.size();
        for (size_t k = ranges[r].second; k < end; ++k) {
            FrameSource source{pictures[ranges[r].first],
                               static_cast<uint32_t>(k - ranges[r].second), options.frame};
            out.frames.push_back(MakeEditorFrame(std::move(frames[k]), std::move(source)));
        }
    }
    frames.clear();
    return out;
}

std::optional<std::vector<uint8_t>> RenderFrame(const FrameSource& source, UserPort& port) {
    MemoryFrameSink sink;
    StreamOptions options;
    options.frame = source.options;
    options.writeWhenNoneLoaded = false;
    const StreamResult result = StreamPictures({source.picture}, sink, port, options);
    if (!result.written || !sink.Finished() || source.index >= sink.Count()) {
        return std::nullopt;
    }
    return std::move(sink.TakeFrames()[source.index]);
}

std::optional<size_t> ReelDocument::RowOf(uint64_t id) const {
    for (size_t row = 0; row < frames_.size(); ++row) {
        if (frames_[row].id == id) return row;
    }
    return std::nullopt;
}

void ReelDocument::Insert(size_t row, std::vector<EditorFrame> frames) {
    row = std::min(row, frames_.size());
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(row),
                   std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

std::vector<EditorFrame> ReelDocument::Take(size_t row, size_t count) {
    row = std::min(row, frames_.size());
    count = std::min(count, frames_.size() - row);
    const auto first = frames_.begin() + static_cast<std::ptrdiff_t>(row);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    std::vector<EditorFrame> taken(std::make_move_iterator(first), std::make_move_iterator(last));
    frames_.erase(first, last);
    return taken;
}

bool ReelDocument::Reorder(const std::vector<size_t>& order) {
    if (order.size() != frames_.size()) return false;
    std::vector<bool> seen(order.size(), false);
    for (size_t row : order) {
        if (row >= order.size() || seen[row]) return false;
        seen[row] = true;
    }
    std::vector<EditorFrame> reordered;
    reordered.reserve(order.size());
    for (size_t row : order) reordered.push_back(std::move(frames_[row]));
    frames_ = std::move(reordered);
    return true;
}

bool ReelDocument::Write(ReelWriter& writer, std::stop_token stop,
                         const std::function<void(size_t)>& progress) const {
    if (frames_.size() > std::numeric_limits<uint32_t>::max()) {
        writer.Abandon();
        return false;
    }
    bool ok = writer.Begin(static_cast<uint32_t>(frames_.size()));
    for (size_t i = 0; ok && i < frames_.size(); ++i) {
        if (stop.stop_requested()) ok = false;
        if (ok) ok = writer.AddFrame(*frames_[i].bytes);
        if (ok && progress) progress(i + 1);
    }
    if (ok) ok = writer.Finish();
    if (!ok) writer.Abandon();
    return ok;
}

std::optional<std::vector<size_t>> MoveOrder(size_t size, std::vector<size_t> rows, size_t before) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() || rows.back() >= size || before > size) return std::nullopt;
    std::vector<bool> moving(size, false);
    for (size_t row : rows) moving[row] = true;
    std::vector<size_t> order;
    order.reserve(size);
    for (size_t row = 0; row <= size; ++row) {
        if (row == before) order.insert(order.end(), rows.begin(), rows.end());
        if (row < size && !moving[row]) order.push_back(row);
    }
    return order;
}

std::vector<size_t> InverseOrder(const std::vector<size_t>& order) {
    std::vector<size_t> inverse(order.size());
    for (size_t i = 0; i < order.size(); ++i) inverse[order[i]] = i;
    return inverse;
}

}  // namespace vt
