#include "app/FolderReading.h"

#include <chrono>

#include "app/BackgroundWork.h"
#include "app/QtUserPort.h"

namespace vt {

ChosenInputs ReadChosenInputs(QWidget* owner, const std::vector<std::filesystem::path>& chosen,
                              std::stop_source& cancel) {
    std::vector<InputRequest> requests;
    requests.reserve(chosen.size());
    for (const std::filesystem::path& path : chosen) {
        requests.push_back({InputRequest::Kind::kName, path.native()});
    }
    ExpandedInputs expanded;
    // The total is not known before the folders are read: the dialog shows
    // that it is busy, and the count of entries looked at.
    const bool finished = RunWithProgress(
        owner, {QStringLiteral("Reading folders"), QStringLiteral("File %1")}, 0, cancel,
        [&](const ProgressReport& report) {
            ExpandOptions options;
            options.stop = cancel.get_token();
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

}  // namespace vt
