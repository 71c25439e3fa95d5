// The files chosen in the desktop program (the open dialog, "Open Folder...",
// a drop, the command line, the reel editor's "Add Pictures...") made into the
// road's inputs, with the folders among them read on a worker thread.
#pragma once

#include <QString>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/InputList.h"
#include "convert/RoadInput.h"

class QWidget;

namespace vt {

struct ChosenInputs {
    enum class Outcome { kRead, kCancelled, kFailed };
    Outcome outcome = Outcome::kFailed;
    std::vector<RoadInput> inputs;
    // The folders' entries left out that the user is told of: files that are
    // no pictures, entries that are no regular files, the reel being written.
    // Folders within folders are not read (as on the command line without
    // -r) and not counted.
    InputSkips skipped;
    size_t Skipped() const { return skipped.notPictures + skipped.notRegular + skipped.target; }
    std::string error;  // kFailed: why the choice cannot be read as a whole
};

// A file chosen stands for itself, a folder for the pictures and reels in it
// in natural name order, as on the command line. The GUI thread keeps
// running meanwhile; when the reading takes longer than half a second a
// progress dialog ("Reading folders", the entries looked at and the folder
// being read) appears, and its Cancel (or Escape, or closing the owner's
// work through cancel) stops the reading.
ChosenInputs ReadChosenInputs(QWidget* owner, const std::vector<std::filesystem::path>& chosen,
                              std::stop_source& cancel);

}  // namespace vt
