#include "convert/ReelStream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/ReelReader.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Keeps what a worker would tell the user, so that it reaches the user in the
// pictures' order.
class RecordingPort final : public UserPort {
  public:
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return false; }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        events.push_back([text, caption](UserPort& port) { port.ShowMessage(text, caption); });
    }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        events.push_back([path, reason](UserPort& port) { port.ShowLoadFailure(path, reason); });
    }
    void ShowWarning(const std::filesystem::path& path, const std::string& text) override {
        events.push_back([path, text](UserPort& port) { port.ShowWarning(path, text); });
    }
    std::vector<std::function<void(UserPort&)>> events;
};

// What became of one picture.
struct Outcome {
    bool ready = false;
    bool loaded = false;
    std::vector<std::function<void(UserPort&)>> events;
    // Frames waiting to be written, after those the worker wrote itself.
    std::vector<std::vector<uint8_t>> frames;
    size_t written = 0;        // frames the worker wrote itself (at the head)
    bool writeFailed = false;  // one of those writes failed
    std::string failure;       // set when a loaded picture gave no frame
    // The part of the picture's reservation that its frames keep until they
    // are written.
    uint64_t held = 0;
};

// The reel's end, shared with the workers: the picture whose turn it is (all
// before it are written) may write its frames itself, as they are made.
struct Queue {
    std::mutex mutex;
    std::condition_variable moved;  // consumed, stop or next changed
    size_t consumed = 0;            // pictures written (or left out) so far
    bool stop = false;
    ReelWriter* writer = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    bool Stopped() const { return stop || (cancel && cancel->load(std::memory_order_relaxed)); }
};

// Where one picture's frames go: to the writer once the picture is at the
// head of the queue, else into the outcome, at most `room` of them; a frame
// beyond those waits until the picture is at the head.
class FrameRoute {
  public:
    FrameRoute(Queue& queue, size_t index, Outcome& out, uint64_t room)
        : queue_(queue), index_(index), out_(out), room_(room) {}

    bool Take(std::vector<uint8_t>&& frame) {
        if (!atHead_) {
            std::unique_lock lock(queue_.mutex);
            if (queue_.consumed != index_ && out_.frames.size() < room_) {
                out_.frames.push_back(std::move(frame));
                return true;
            }
            // Waits for its turn (checked now and then for a cancel).
            while (queue_.consumed != index_ && !queue_.Stopped()) {
                queue_.moved.wait_for(lock, std::chrono::milliseconds(50));
            }
            if (queue_.consumed != index_) return false;
            atHead_ = true;
            lock.unlock();
            // The frames that waited go first.
            for (const std::vector<uint8_t>& waiting : out_.frames) {
                if (!Write(waiting)) return false;
            }
            out_.frames.clear();
        }
        if (queue_.Stopped()) return false;
        return Write(frame);
    }

  private:
    bool Write(const std::vector<uint8_t>& frame) {
        if (!queue_.writer->AddFrame(frame)) {
            out_.writeFailed = true;
            return false;
        }
        ++out_.written;
        return true;
    }

    Queue& queue_;
    const size_t index_;
    Outcome& out_;
    const uint64_t room_;
    bool atHead_ = false;
};

Outcome Process(const std::filesystem::path& path, uint64_t ticket, MemoryBudget& budget,
                const FrameOptions& options, Queue& queue) {
    Outcome out;
    RecordingPort recorder;
    const ConversionNeed estimate = EstimateConversionMemory(path, options);
    const uint64_t need = estimate.bytes;
    if (!budget.Acquire(ticket, need)) {
        if (need > budget.Total()) {
            recorder.ShowLoadFailure(path, OverBudgetReason(need, budget.Total()));
        }
        out.events = std::move(recorder.events);
        return out;
    }
    try {
        std::unique_ptr<VtImage> picture = LoadPicture(path, recorder);
        if (picture) {
            out.loaded = true;
            // Frames wait here for their turn to be written: together they
            // stay within the reservation when it counts them, else within
            // the budget; beyond that they wait for the picture's turn.
            const uint64_t room = estimate.frames > 0
                                      ? estimate.frames
                                      : std::max<uint64_t>(1, budget.Total() / kReelFrameBytes);
            FrameRoute route(queue, static_cast<size_t>(ticket), out, room);
            FrameNotes notes;
            if (!MakeReelFrames(
                    *picture, path, options,
                    [&route](std::vector<uint8_t>&& frame) { return route.Take(std::move(frame)); },
                    out.failure, &notes) &&
                notes.noFrames) {
                // Like a picture that does not load: reported, left out.
                recorder.ShowLoadFailure(path, out.failure);
                out.failure.clear();
                out.loaded = false;
            }
            for (const std::string& text : notes.warnings) recorder.ShowWarning(path, text);
        }
    } catch (const std::bad_alloc&) {
        out.loaded = true;
        out.frames.clear();
        out.failure = "Can not convert " + path.string() + ": out of memory";
    }
    // Frames counted in the reservation keep their share until written.
    if (estimate.frames > 0) {
        out.held = std::min<uint64_t>(need, out.frames.size() * kReelFrameBytes);
    }
    budget.Release(need - out.held);
    out.events = std::move(recorder.events);
    return out;
}

}  // namespace

StreamResult StreamPictures(const std::vector<std::filesystem::path>& pictures, ReelWriter& writer,
                            UserPort& port, const StreamOptions& options) {
    StreamResult result;
    const size_t total = pictures.size();
    const size_t jobs =
        std::max<size_t>(1, std::min<size_t>(options.jobs == 0 ? 1 : options.jobs, total));
    // Pictures handed out but not yet written: the threads at work plus as
    // many finished frames waiting for their turn.
    const size_t window = 2 * jobs;

    MemoryBudget budget(options.memoryBudget ? options.memoryBudget : DefaultMemoryBudget());
    auto cancelled = [&options] {
        return options.cancel && options.cancel->load(std::memory_order_relaxed);
    };

    Queue queue;
    queue.writer = &writer;
    queue.cancel = options.cancel;
    std::mutex& mutex = queue.mutex;
    std::condition_variable& workAvailable = queue.moved;
    std::condition_variable outcomeReady;
    std::vector<Outcome> outcomes(total);
    size_t next = 0;
    size_t& consumed = queue.consumed;
    bool& stop = queue.stop;

    auto worker = [&] {
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(mutex);
                workAvailable.wait(
                    lock, [&] { return stop || next >= total || next < consumed + window; });
                if (stop || next >= total) return;
                index = next++;
            }
            Outcome outcome = Process(pictures[index], index, budget, options.frame, queue);
            {
                std::lock_guard lock(mutex);
                outcomes[index] = std::move(outcome);
                outcomes[index].ready = true;
            }
            outcomeReady.notify_all();
        }
    };

    std::vector<std::thread> threads;
    std::string failure;
    bool ok = writer.Begin(0);
    if (ok && total > 0) {
        threads.reserve(jobs);
        try {
            for (size_t t = 0; t < jobs; ++t) {
                threads.push_back(options.startThread ? options.startThread(worker)
                                                      : std::thread(worker));
            }
        } catch (const std::system_error& e) {
            // The threads already started are stopped and joined below.
            failure = std::string("Can not start a worker thread: ") + e.what();
            ok = false;
        }
    }

    for (size_t i = 0; ok && i < total; ++i) {
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            while (!outcomes[i].ready) {
                // Checked now and then, so that a cancel is seen while a
                // large picture is still being decoded.
                if (cancelled()) break;
                outcomeReady.wait_for(lock, std::chrono::milliseconds(50));
            }
            if (!outcomes[i].ready) {
                result.cancelled = true;
                ok = false;
                break;
            }
            outcome = std::move(outcomes[i]);
            outcomes[i] = Outcome{};
        }
        for (const auto& event : outcome.events) event(port);
        result.frames += outcome.written;
        if (outcome.writeFailed) {
            ok = false;
        } else if (!outcome.loaded) {
            ++result.failed;
        } else if (!outcome.failure.empty()) {
            failure = outcome.failure;
            ok = false;
        } else {
            for (const std::vector<uint8_t>& frame : outcome.frames) {
                if (!writer.AddFrame(frame)) {
                    ok = false;
                    break;
                }
                ++result.frames;
            }
            if (ok) ++result.loaded;
        }
        budget.Release(outcome.held);
        {
            std::lock_guard lock(mutex);
            consumed = i + 1;
        }
        workAvailable.notify_all();
        if (ok && options.progress) options.progress(i + 1, total, pictures[i]);
    }

    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    workAvailable.notify_all();
    budget.Abort();
    for (std::thread& t : threads) t.join();

    if (ok && cancelled()) {
        result.cancelled = true;
        ok = false;
    }
    if (ok && total > 0 && result.loaded == 0 && !options.writeWhenNoneLoaded) {
        writer.Abandon();
        result.noneLoaded = true;
        return result;
    }
    if (result.cancelled) {
        writer.Abandon();
        result.loaded = 0;
        result.frames = 0;
        return result;
    }
    if (ok) ok = writer.Finish();
    if (!ok) {
        writer.Abandon();
        port.ShowMessage(failure.empty() ? writer.FailureText() : failure,
                         failure.empty() ? "Save Error" : "FAILURE");
        result.loaded = 0;
        result.frames = 0;
        return result;
    }
    result.written = true;
    return result;
}

}  // namespace vt
