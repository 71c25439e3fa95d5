// The inputs of a conversion made into the files the road reads: a file named
// on the command line stands for itself (a reel when its name ends in ".vtl",
// with the frames NAME@RANGES selects); a folder for the pictures and reels in
// it (in natural name order, its sub-folders too with recursion); a list of
// names (--files-from) for the files and folders it names, in its order.
// Other kinds of input join here as further kinds of source.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "convert/RoadInput.h"

namespace vt {

// What one input on the command line is.
struct InputRequest {
    enum class Kind {
        kName,  // a file or a folder
        kList,  // a file of names ("-": standard input)
    };
    Kind kind = Kind::kName;
    std::string text;
};

// How far the reading of folders and lists may go. Beyond any of these the
// inputs are refused as a whole: a reel made of part of a folder would pass
// for the whole.
struct InputLimits {
    unsigned maxDepth = 32;              // folder levels below a folder given as input
    size_t maxNames = 1'000'000;         // folder entries and list lines, all inputs together
    size_t maxLineBytes = 4096;          // one name of a list
    uint64_t maxNameBytes = 256u << 20;  // the names kept, all inputs together
};

struct ExpandOptions {
    bool recursive = false;      // folders within folders are read too
    bool nullSeparated = false;  // lists hold names that end in NUL, not lines
    int standardInput = STDIN_FILENO;
    // The reel being written: skipped where a folder holds it (named on its
    // own, it is read, and so extended).
    std::filesystem::path target;
    InputLimits limits;
    // Watched between folder entries and list names (none: the reading runs
    // to its end). Once a stop is requested, the reading stops and the inputs
    // are refused as cancelled.
    std::stop_token stop;
    // Told of each entry of a folder looked at: how many so far, all folders
    // together, and the folder it is in. Called on the reading thread.
    std::function<void(size_t looked, const std::filesystem::path& folder)> progress;
};

// What one input stands for.
struct InputSource {
    enum class Kind { kFile, kFolder, kList };
    Kind kind = Kind::kFile;
    std::filesystem::path name;  // as given ("-" for standard input)
    RoadInputList inputs;

    // The paths of the inputs, in order.
    std::vector<std::filesystem::path> Paths() const;
};

// Folder entries left out, all inputs together.
struct InputSkips {
    size_t notPictures = 0;  // regular files that no decoder accepts
    size_t notRegular = 0;   // fifos, devices, sockets, links to nothing
    size_t subFolders = 0;   // folders within folders, without recursion
    size_t readTwice = 0;    // folders reached again (a link loop, a folder named twice)
    size_t target = 0;       // the reel being written
};

struct ExpandedInputs {
    std::vector<InputSource> sources;  // one per input, in the given order
    InputSkips skipped;
    std::string error;       // not empty: the inputs could not be read as a whole
    bool cancelled = false;  // the reading stopped on request (error says so too)

    // Every input of every source, in order.
    std::vector<RoadInput> Inputs() const;
    // The same, taken out of the sources (which are left without inputs),
    // without a second copy of a long list.
    RoadInputList TakeInputs();
};

// Reads the folders and lists among inputs. No picture is decoded: a file in
// a folder is taken when its name ends in ".vtl" (a reel) or as a picture
// format's does, when a decoder's probe accepts its first bytes, or when it
// is a camera raw file (the raw decoder's identification). Fifos, devices and
// sockets are never opened.
//
// A name given (on the command line or in a list) is read as NAME@RANGES,
// the frames RANGES of the reel NAME, only when no file of the whole name
// exists and NAME does; a selection of anything but a reel, or RANGES that
// are no frame list, fail the inputs as a whole.
ExpandedInputs ExpandInputs(const std::vector<InputRequest>& inputs, const ExpandOptions& options);

// One line for each kind of entry that was left out ("12 files skipped: not
// pictures"); none when nothing was.
std::vector<std::string> DescribeSkips(const InputSkips& skipped);

// Natural name order: runs of digits compare by their value (img2 before
// img10), other bytes compare with ASCII letters case-blind; names equal so
// far (img02 and img2, IMG1 and img1) compare by their bytes.
int NaturalCompare(std::string_view a, std::string_view b);
inline bool NaturalLess(std::string_view a, std::string_view b) {
    return NaturalCompare(a, b) < 0;
}

}  // namespace vt
