#include "app/FolderReading.h"

#include <chrono>

#include "app/BackgroundWork.h"
#include "app/QtUserPort.h"

namespace vt {

namespace {

// Stop: a cancel flag or a stop source; watch puts it in the options.
template <typename Stop, typename Watch>
ChosenInputs ReadChoice(QWidget* owner, const std::vector<std::filesystem::path>& chosen,
                        Stop& stop, const Watch& watch) {
    std::vector<InputRequest> requests;
    requests.reserve(chosen.size());
    for (const std::filesystem::path& path : chosen) {
        requests.push_back({InputRequest::Kind::kName, path.native()});
    }
    ExpandedInputs expanded;
    // The total is not known before the folders are read: the dialog shows
    // that it is busy, and the count of entries looked at.
    const bool finished = RunWithProgress(
        owner, {QStringLiteral("Reading folders"), QStringLiteral("File %1")}, 0, stop,
        [&](const ProgressReport& report) {
            ExpandOptions options;
            watch(options);
            // A few reports a second are enough for the eye; one per entry
            // would flood the GUI thread's queue in a folder of many files.
            std::chrono::steady_clock::time_point lastShown{};
            options.progress = [&](size_t looked, const std::filesystem::path& folder) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastShown < std::chrono::milliseconds(100)) return;
                lastShown = now;
                report(looked, QtUserPort::FromPath(folder));
            };
            expanded = ExpandInputs(requests, options);
        });
    ChosenInputs result;
    if (!finished || expanded.cancelled) {
        result.outcome = ChosenInputs::Outcome::kCancelled;
        return result;
    }
    if (!expanded.error.empty()) {
        result.error = std::move(expanded.error);
        return result;
    }
    result.outcome = ChosenInputs::Outcome::kRead;
    result.inputs = expanded.Inputs();
    result.skipped = expanded.skipped;
    return result;
}

}  // namespace

ChosenInputs ReadChosenInputs(QWidget* owner, const std::vector<std::filesystem::path>& chosen,
                              std::atomic<bool>& cancel) {
    return ReadChoice(owner, chosen, cancel,
                      [&cancel](ExpandOptions& options) { options.cancel = &cancel; });
}

ChosenInputs ReadChosenInputs(QWidget* owner, const std::vector<std::filesystem::path>& chosen,
                              std::stop_source& stop) {
    return ReadChoice(owner, chosen, stop,
                      [&stop](ExpandOptions& options) { options.stop = stop.get_token(); });
}

}  // namespace vt
