#include "convert/ReelStream.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "convert/Conversion.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Keeps the messages a worker would show, so that they reach the user in the
// pictures' order.
class RecordingPort final : public UserPort {
  public:
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return false; }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.emplace_back(text, caption);
    }
    std::vector<std::pair<std::string, std::string>> messages;
};

// What became of one picture.
struct Outcome {
    bool ready = false;
    bool loaded = false;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<uint8_t> frame;
    std::string failure;  // set when a loaded picture gave no frame
};

Outcome Process(const std::filesystem::path& path) {
    Outcome out;
    RecordingPort recorder;
    try {
        std::unique_ptr<VtImage> picture = LoadPicture(path, recorder);
        if (picture) {
            out.loaded = true;
            std::unique_ptr<VtImage> scaled = ScaleToDisplay(*picture);
            if (!scaled) {
                out.failure = "Can not scale " + path.string();
                if (picture->LastErrorText()[0] != '\0') {
                    out.failure += std::string(": ") + picture->LastErrorText();
                }
            } else {
                picture.reset();
                std::optional<std::vector<uint8_t>> frame = PackFrame(*scaled);
                if (frame) {
                    out.frame = std::move(*frame);
                } else {
                    out.failure = "Can not convert " + path.string() + ": no memory for a frame";
                }
            }
        }
    } catch (const std::bad_alloc&) {
        out.loaded = true;
        out.failure = "Can not convert " + path.string() + ": out of memory";
    }
    out.messages = std::move(recorder.messages);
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
            Outcome outcome = Process(pictures[index]);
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
            outcomeReady.wait(lock, [&] { return outcomes[i].ready; });
            outcome = std::move(outcomes[i]);
            outcomes[i] = Outcome{};
        }
        for (const auto& [text, caption] : outcome.messages) port.ShowMessage(text, caption);
        if (!outcome.loaded) {
            ++result.failed;
        } else if (!outcome.failure.empty()) {
            failure = outcome.failure;
            ok = false;
        } else if (!writer.AddFrame(outcome.frame)) {
            ok = false;
        } else {
            ++result.loaded;
        }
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
    for (std::thread& t : threads) t.join();

    if (ok) ok = writer.Finish();
    if (!ok) {
        writer.Abandon();
        port.ShowMessage(failure.empty() ? writer.FailureText() : failure,
                         failure.empty() ? "Save Error" : "FAILURE");
        result.loaded = 0;
        return result;
    }
    result.written = true;
    return result;
}

}  // namespace vt
