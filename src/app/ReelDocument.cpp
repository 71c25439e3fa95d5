/*
 * Keeps an edited reel as a list of light frame records, converts pictures into such records and
 * writes the list out again. A record either holds its bytes or names a place in an open reel;
 * LoadFrameBytes hides the difference from the writing side. Opening a reel gives records that all
 * share one store, while conversion gives records with bytes and the picture they came from.
 * RenderFrames uses that origin to make frames again under their old ids. After a save, Rebind
 * points the records at the written reel and lets their bytes go.
 */
#include "app/ReelDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "app/MemoryReel.h"

namespace vt {

namespace {

// Shared by all threads: fetch_add gives each caller a different number. Counting starts at 1, so
// the default id 0 of an EditorFrame is never handed out here.
std::atomic<uint64_t> nextFrameId{1};

FileStamp StampFrom(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds join in one number: 2 s and 5 ns become 2000000005. Widening to 64
    // bits before multiplying keeps the product from overflowing where the time type is narrower.
    stamp.changed = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

// Keeps only the frames asked for, by their place in the conversion's output.
class PickingSink final : public FrameSink {
  public:
    // The caller puts in the map a key for each frame number it wants, with null bytes, and keeps
    // the map alive while the sink is used. A key still null after the run means that the
    // conversion never reached that frame.
    explicit PickingSink(std::map<uint32_t, FrameBytes>& wanted) : wanted_(wanted) {}
    bool Start() override {
        next_ = 0;
        return true;
    }
    bool AddFrame(const ReelFrame& frame) override {
        // The number goes up for unwanted frames too, because keys are places in the whole output.
        // With keys 0 and 2, the second frame is passed over and the third is stored under 2.
        const auto it = wanted_.find(next_++);
        if (it == wanted_.end()) return true;
        try {
            it->second = std::make_shared<const std::vector<uint8_t>>(frame);
        } catch (const std::bad_alloc&) {
            error_ = "Can not keep the frames: out of memory";
            return false;
        }
        return true;
    }
    bool Finish() override { return true; }
    // Frames of an abandoned run are let go, but the keys stay, so the caller finds null for each
    // of them.
    void Abandon() override {
        for (auto& [k, bytes] : wanted_) bytes.reset();
    }
    std::string FailureText() const override { return error_; }

  private:
    std::map<uint32_t, FrameBytes>& wanted_;
    uint32_t next_ = 0;
    std::string error_;
};

}  // namespace

std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StampFrom(st);
}

ReelStore::ReelStore(std::filesystem::path path, std::unique_ptr<ReelReader> reader,
                     FileStamp stamp)
    : path_(std::move(path)), reader_(std::move(reader)), stamp_(stamp) {}

std::shared_ptr<const ReelStore> ReelStore::Open(const std::filesystem::path& path,
                                                 std::string& error) {
    std::unique_ptr<ReelReader> reader = ReelReader::Open(path, error);
    if (!reader) return nullptr;
    // The stamp of the file opened: its descriptor's, not whatever the name
    // stands for by now.
    struct stat st {};
    // Stays all zero when fstat fails; the reel is opened all the same.
    FileStamp stamp;
    if (::fstat(reader->Descriptor(), &st) == 0) stamp = StampFrom(st);
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<const ReelStore>(new ReelStore(path, std::move(reader), stamp));
}

// Asks the open descriptor, not the name, so a file put in its place under the same name does not
// count as shortened. When fstat fails the answer is false.
bool ReelStore::CutShort() const {
    struct stat st {};
    return ::fstat(reader_->Descriptor(), &st) == 0 &&
           static_cast<uint64_t>(st.st_size) < Info().fileSize;
}

EditorFrame MakeReelFrame(std::shared_ptr<const ReelStore> reel, uint32_t k) {
    EditorFrame frame;
    frame.id = nextFrameId.fetch_add(1);
    frame.reel = std::move(reel);
    frame.index = k;
    return frame;
}

// Held bytes win over the reel and are shared, not copied. Bytes read from a reel are not stored
// in the frame, so each call reads again and memory is freed once the caller drops the result.
FrameBytes LoadFrameBytes(const EditorFrame& frame) {
    if (frame.bytes) return frame.bytes;
    if (!frame.reel) return nullptr;
    try {
        std::vector<uint8_t> bytes;
        if (!frame.reel->ReadFrame(frame.index, bytes)) return nullptr;
        return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EditorFrame MakeEditorFrame(std::vector<uint8_t>&& bytes, std::optional<FrameSource> source) {
    EditorFrame frame;
    frame.id = nextFrameId.fetch_add(1);
    frame.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    frame.source = std::move(source);
    return frame;
}

uint32_t WholeFrames(const ReelInfo& info) {
    if (!info.complete) return 0;
    // The size is compared first because the subtraction is unsigned and would wrap for a file
    // shorter than the header. A header counting 10 frames in a file with room for seven and a
    // half gives 7.
    const uint64_t whole =
        info.fileSize > kReelHeaderSize ? (info.fileSize - kReelHeaderSize) / kReelFrameBytes : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(info.frameCount, whole));
}

std::optional<ReelContent> ReadReelContent(const std::filesystem::path& path, std::string& error) {
    ReelContent content;
    content.store = ReelStore::Open(path, error);
    if (!content.store) return std::nullopt;
    content.info = content.store->Info();
    const uint32_t whole = WholeFrames(content.info);
    // The count is bounded by the file's size, so the frames are what the
    // file holds, however large its header's count.
    content.frames.reserve(whole);
    for (uint32_t k = 0; k < whole; ++k) content.frames.push_back(MakeReelFrame(content.store, k));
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
        // A picture that added no frames gets no range. If the first of three pictures gives none,
        // the second 3 and the third 2, the ranges are (1, 0) and (2, 3). Testing done > 0 keeps
        // done - 1 from wrapping.
        if (sink.Count() > counted && done > 0) ranges.emplace_back(done - 1, counted);
        counted = sink.Count();
        if (progress) progress(done, total, path);
    };
    options.writeWhenNoneLoaded = false;
    out.result = StreamPictures(pictures, sink, port, options);
    if (!out.result.written || !sink.Finished()) {
        // True only when the run ended neither by cancelling nor because no picture loaded; those
        // two cases are told apart in result.
        out.stopped = !out.result.cancelled && !out.result.noneLoaded;
        return out;
    }
    ReelFrames frames = sink.TakeFrames();
    out.frames.reserve(frames.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
        // A range ends where the next begins, the last one at the end of all frames. With ranges
        // (1, 0) and (2, 3) and 5 frames, frame 4 becomes index 1 of picture 2.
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

// Converts the whole picture and keeps all its frames in memory to return one. For several frames
// of one picture, RenderFrames makes a single pass and stores only those asked for.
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

std::vector<EditorFrame> RenderFrames(const std::vector<EditorFrame>& frames, UserPort& port,
                                      std::stop_token stop,
                                      const std::function<void(size_t)>& progress) {
    // The frames of one picture with the same options, in the order first met.
    struct Group {
        // Points into the frames given to RenderFrames, which outlive the groups.
        const FrameSource* source;
        std::vector<const EditorFrame*> frames;
    };
    std::vector<Group> groups;
    for (const EditorFrame& frame : frames) {
        // A frame without a source cannot be made again; it is left out of the result and of the
        // progress count.
        if (!frame.source) continue;
        const FrameSource& s = *frame.source;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.source->picture == s.picture && g.source->options == s.options;
        });
        if (it == groups.end()) {
            groups.push_back({&s, {}});
            // push_back may move the groups in memory, so the iterator is taken afresh.
            it = groups.end() - 1;
        }
        it->frames.push_back(&frame);
    }
    std::vector<EditorFrame> made;
    size_t done = 0;
    for (const Group& group : groups) {
        if (stop.stop_requested()) break;
        std::map<uint32_t, FrameBytes> wanted;
        // Naming the key is enough to create it with null bytes, which is how PickingSink learns
        // what to keep. Two frames with the same index share one key and later the same bytes.
        for (const EditorFrame* frame : group.frames) wanted[frame->source->index];
        PickingSink sink(wanted);
        StreamOptions options;
        options.frame = group.source->options;
        options.writeWhenNoneLoaded = false;
        options.stop = stop;
        const StreamResult result = StreamPictures({group.source->picture}, sink, port, options);
        // Frames of the groups finished before are still returned.
        if (result.cancelled) break;
        for (const EditorFrame* frame : group.frames) {
            const FrameBytes& bytes = wanted[frame->source->index];
            if (!result.written || !bytes) continue;
            EditorFrame one;
            one.id = frame->id;
            one.bytes = bytes;
            one.source = frame->source;
            made.push_back(std::move(one));
        }
        // Counts the frames dealt with, including those that could not be made.
        done += group.frames.size();
        if (progress) progress(done);
    }
    return made;
}

std::optional<size_t> ReelDocument::RowOf(uint64_t id) const {
    for (size_t row = 0; row < frames_.size(); ++row) {
        if (frames_[row].id == id) return row;
    }
    return std::nullopt;
}

// A row past the end appends.
void ReelDocument::Insert(size_t row, std::vector<EditorFrame> frames) {
    row = std::min(row, frames_.size());
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(row),
                   std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

std::vector<EditorFrame> ReelDocument::Take(size_t row, size_t count) {
    row = std::min(row, frames_.size());
    // Row is limited first, so this subtraction cannot wrap. Of 5 frames, row 3 and count 10 take
    // the last 2.
    count = std::min(count, frames_.size() - row);
    const auto first = frames_.begin() + static_cast<std::ptrdiff_t>(row);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    std::vector<EditorFrame> taken(std::make_move_iterator(first), std::make_move_iterator(last));
    frames_.erase(first, last);
    return taken;
}

// The whole order is checked before a frame moves, so a refusal changes nothing. Equal size, no
// row out of range and none twice together mean that every row occurs once. Order {2, 0, 1} turns
// A B C into C A B.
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
                         const std::function<void(size_t)>& progress, std::string* error) const {
    if (frames_.size() > std::numeric_limits<uint32_t>::max()) {
        writer.Abandon();
        return false;
    }
    // The header's count goes out before the frames, so the number must be known and fit 32 bits.
    bool ok = writer.Begin(static_cast<uint32_t>(frames_.size()));
    for (size_t i = 0; ok && i < frames_.size(); ++i) {
        if (stop.stop_requested()) ok = false;
        if (!ok) break;
        // One frame is loaded at a time, so saving a long reel does not bring all of it into
        // memory.
        const FrameBytes bytes = LoadFrameBytes(frames_[i]);
        if (!bytes) {
            if (error) {
                *error = "Frame " + std::to_string(i + 1) + " can no longer be read from " +
                         frames_[i].reel->Path().string() + ": the file was cut short.";
            }
            ok = false;
            break;
        }
        ok = writer.AddFrame(*bytes);
        if (ok && progress) progress(i + 1);
    }
    if (ok) ok = writer.Finish();
    // Every failure after Begin, a stop included, ends here. A stop requested once the last frame
    // is added no longer prevents Finish.
    if (!ok) writer.Abandon();
    return ok;
}

// Only the number of frames is compared, not their content: the caller must pass the reel just
// written from this same order. Ids and sources stay, so frames can still be found and made again.
// An earlier store closes when its last user lets it go.
bool ReelDocument::Rebind(const std::shared_ptr<const ReelStore>& reel) {
    if (!reel || WholeFrames(reel->Info()) != frames_.size()) return false;
    for (size_t i = 0; i < frames_.size(); ++i) {
        frames_[i].bytes.reset();
        frames_[i].reel = reel;
        frames_[i].index = static_cast<uint32_t>(i);
    }
    return true;
}

size_t ReelDocument::HeldFrames() const {
    return static_cast<size_t>(std::count_if(frames_.begin(), frames_.end(),
                                             [](const EditorFrame& f) { return bool(f.bytes); }));
}

// Duplicate rows count once, and an empty list gives nothing. For size 5, rows {3, 1} and before
// 4, the result is {0, 2, 1, 3, 4}. The target may itself be a moving row: before 3 gives the same
// order.
std::optional<std::vector<size_t>> MoveOrder(size_t size, std::vector<size_t> rows, size_t before) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() || rows.back() >= size || before > size) return std::nullopt;
    std::vector<bool> moving(size, false);
    for (size_t row : rows) moving[row] = true;
    std::vector<size_t> order;
    order.reserve(size);
    // Runs one step past the last row so that before == size is met and the rows land at the end.
    for (size_t row = 0; row <= size; ++row) {
        if (row == before) order.insert(order.end(), rows.begin(), rows.end());
        if (row < size && !moving[row]) order.push_back(row);
    }
    return order;
}

// Expects an order that Reorder would accept; the values are used as indexes without a check. {2,
// 0, 1} gives {1, 2, 0}, which turns C A B back into A B C.
std::vector<size_t> InverseOrder(const std::vector<size_t>& order) {
    std::vector<size_t> inverse(order.size());
    for (size_t i = 0; i < order.size(); ++i) inverse[order[i]] = i;
    return inverse;
}

}  // namespace vt
