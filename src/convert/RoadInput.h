// One input of the conversion road: the file, what it is, and which of its
// frames are wanted. Pictures are decoded, fitted and scaled; a reel gives
// its frames as they are, copied byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/FrameRanges.h"

namespace vt {

struct RoadInput {
    enum class Kind {
        kPicture,  // decoded by the picture decoders (an animation's frames too)
        kReel,     // a reel: its frames copied unchanged
    };
    Kind kind = Kind::kPicture;
    std::filesystem::path path;
    // The frames wanted, in this order, a frame named twice given twice
    // (NAME@RANGES); empty: every frame.
    std::vector<FrameRange> frames;

    // The input a path names: a reel when its name ends in ".vtl" (any
    // case), else a picture.
    static RoadInput ForPath(std::filesystem::path path);

    friend bool operator==(const RoadInput&, const RoadInput&) = default;
};

// Whether a file is read as a reel: its name ends in ".vtl", in any case.
// Nothing else makes a file a reel, so every other name is read as a
// picture exactly as before.
bool IsReelName(const std::filesystem::path& path);

// The input as the dry run and messages show it: the path, and "@RANGES"
// when frames are selected.
std::string ShownInput(const RoadInput& input);

// Splits the frame selection off a name of the form NAME@RANGES, at the last
// "@". The caller reads the selection only when no file of the whole name
// exists and NAME does, so that a file whose name holds an "@" is always
// reachable (by its whole name, or with a selection of its own after it).
// False when text has no "@"; otherwise name and ranges are set, or error
// says why RANGES is no frame list.
bool SplitFrameSelection(std::string_view text, std::string& name, std::vector<FrameRange>& ranges,
                         std::string& error);

}  // namespace vt
