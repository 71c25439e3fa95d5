// One input of the conversion road: the file, what it is, and which of its
// frames are wanted. Pictures are decoded, fitted and scaled; a reel gives
// its frames as they are, copied byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// Inputs held compactly: the paths' bytes one after another in blocks, each
// input's place and kind beside them, and the selections of the few inputs
// that have one. A list of a million names costs little more than their
// bytes. Read like a vector of inputs: an input is made when it is asked for.
class RoadInputList {
  public:
    RoadInputList() = default;
    // A vector of inputs is a list of them.
    RoadInputList(const std::vector<RoadInput>& inputs);  // NOLINT(google-explicit-constructor)
    RoadInputList(std::initializer_list<RoadInput> inputs);
    RoadInputList(const RoadInputList& other) { Append(other); }
    RoadInputList& operator=(const RoadInputList& other) {
        if (this != &other) *this = RoadInputList(other);
        return *this;
    }
    RoadInputList(RoadInputList&&) noexcept = default;
    RoadInputList& operator=(RoadInputList&&) noexcept = default;

    void push_back(const RoadInput& input);
    // Adds the inputs of other after these.
    void Append(const RoadInputList& other);
    void clear();

    size_t size() const { return places_.size(); }
    bool empty() const { return places_.empty(); }
    RoadInput operator[](size_t i) const;
    std::filesystem::path Path(size_t i) const;
    std::vector<RoadInput> ToVector() const;

    // Gives each input, made as it is reached.
    class Iterator {
      public:
        using value_type = RoadInput;
        using difference_type = std::ptrdiff_t;
        Iterator(const RoadInputList* list, size_t i) : list_(list), i_(i) {}
        RoadInput operator*() const { return (*list_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return i_ == other.i_; }

      private:
        const RoadInputList* list_;
        size_t i_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    friend bool operator==(const RoadInputList& a, const RoadInputList& b);

  private:
    // Where input i's path lies: its kind in the top byte, then the block
    // (24 bits) and the offset in it (32 bits).
    static constexpr uint64_t kBlockBytes = 64 * 1024;
    std::string_view Bytes(size_t i) const;

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t lastBlockBytes_ = 0;  // the size of the last block
    size_t lastBlockUsed_ = 0;   // the bytes used in it
    std::vector<uint64_t> places_;
    std::vector<uint32_t> lengths_;
    // The inputs with a selection, by their index, in order.
    std::vector<std::pair<size_t, std::vector<FrameRange>>> selections_;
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
