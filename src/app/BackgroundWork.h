// Runs a long piece of work on a thread of its own while the GUI thread keeps
// handling events, with a progress dialog (count, current file name, Cancel)
// that appears only when the work takes longer than half a second.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <stop_token>

class QWidget;

namespace vt {

// Reports, from the working thread, how many steps are done and the name of
// the file just handled.
using ProgressReport = std::function<void(size_t done, const QString& name)>;

struct ProgressTexts {
    QString title;  // the progress dialog's caption
    QString step;   // "%1 of %2" style text: %1 steps done, %2 total (or "%1" alone)
};

// Milliseconds before the progress dialog appears.
inline constexpr int kProgressDelayMs = 500;

// Runs work on a new thread and returns when it is over, running the event
// loop meanwhile. A total of 0 (not known beforehand) shows a busy bar. The
// dialog's Cancel button (or Escape, or its close box) requests a stop through
// cancel, whose token the work (and the decoders it runs) is expected to
// watch. An exception thrown by the work is thrown again here. False when the
// work was cancelled.
bool RunWithProgress(QWidget* owner, const ProgressTexts& texts, size_t total,
                     std::stop_source& cancel,
                     const std::function<void(const ProgressReport&)>& work);

}  // namespace vt
