#include "convert/ReelStream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "convert/Conversion.h"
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
    std::vector<std::vector<uint8_t>> frames;
    std::string failure;  // set when a loaded picture gave no frame
    // The part of the picture's reservation that its frames keep until they
    // are written.
    uint64_t held = 0;
};

Outcome Process(const std::filesystem::path& path, uint64_t ticket, MemoryBudget& budget,
                const FrameOptions& options) {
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
            // the budget.
            const uint64_t frameLimit =
                estimate.frames > 0 ? estimate.frames
                                    : std::max<uint64_t>(1, budget.Total() / kReelFrameBytes);
            auto emit = [&out, frameLimit](std::vector<uint8_t>&& frame) {
                if (out.frames.size() >= frameLimit) return false;
                out.frames.push_back(std::move(frame));
                return true;
            };
            MakeReelFrames(*picture, path, options, emit, out.failure);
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

    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable outcomeReady;
    std::vector<Outcome> outcomes(total);
    size_t next = 0;
    size_t consumed = 0;
    bool stop = false;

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
            Outcome outcome = Process(pictures[index], index, budget, options.frame);
            {
                std::lock_guard lock(mutex);
                outcomes[index] = std::move(outcome);
                outcomes[index].ready = true;
            }
            outcomeReady.notify_all();
        }
    };

    std::vector<std::thread> threads;
    bool ok = writer.Begin(0);
    if (ok && total > 0) {
        threads.reserve(jobs);
        for (size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);
    }

    std::string failure;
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
        if (!outcome.loaded) {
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
