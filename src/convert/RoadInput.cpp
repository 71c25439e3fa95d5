/*
 * Packs the paths of many inputs into shared blocks of bytes and builds each input anew when it is
 * read. Adding copies the name into the last block and records its place and length; reading
 * unpacks the place and looks up a selection by index. The free functions work on names alone:
 * they tell reels from pictures, and put a frame selection onto a name or take it off.
 */
#include "convert/RoadInput.h"

#include <algorithm>
#include <utility>

namespace vt {

RoadInput RoadInput::ForPath(std::filesystem::path path) {
    RoadInput input;
    // The name is looked at before path is moved from on the next line.
    input.kind = IsReelName(path) ? Kind::kReel : Kind::kPicture;
    input.path = std::move(path);
    return input;
}

RoadInputList::RoadInputList(const std::vector<RoadInput>& inputs) {
    places_.reserve(inputs.size());
    lengths_.reserve(inputs.size());
    for (const RoadInput& input : inputs) push_back(input);
}

RoadInputList::RoadInputList(std::initializer_list<RoadInput> inputs) {
    for (const RoadInput& input : inputs) push_back(input);
}

void RoadInputList::push_back(const RoadInput& input) {
    const std::string& bytes = input.path.native();
    // The test for no blocks is needed besides the room left: a list whose contents were moved
    // away keeps its old counters but has no block to write to.
    if (blocks_.empty() || bytes.size() > lastBlockBytes_ - lastBlockUsed_) {
        // A new block; a name longer than a block gets one of its own size.
        lastBlockBytes_ = std::max<size_t>(kBlockBytes, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(lastBlockBytes_));
        lastBlockUsed_ = 0;
    }
    const uint64_t block = blocks_.size() - 1;
    std::copy(bytes.begin(), bytes.end(), blocks_.back().get() + lastBlockUsed_);
    // A reel (kind 1) at offset 100 of block 2 gives 1 << 56 | 2 << 32 | 100. The block number
    // must stay below 2^24, or it would run into the kind.
    places_.push_back(uint64_t{static_cast<uint8_t>(input.kind)} << 56 | block << 32 |
                      lastBlockUsed_);
    lengths_.push_back(static_cast<uint32_t>(bytes.size()));
    lastBlockUsed_ += bytes.size();
    // Inputs are only added at the end, so the indices here ascend, as the binary search in
    // operator[] needs.
    if (!input.frames.empty()) selections_.emplace_back(places_.size() - 1, input.frames);
}

void RoadInputList::Append(const RoadInputList& other) {
    const size_t count = other.size();  // other may be this list
    places_.reserve(size() + count);
    lengths_.reserve(size() + count);
    for (size_t i = 0; i < count; ++i) push_back(other[i]);
}

void RoadInputList::clear() {
    *this = RoadInputList();
}

std::string_view RoadInputList::Bytes(size_t i) const {
    const uint64_t place = places_[i];
    const size_t block = static_cast<size_t>((place >> 32) & 0xFFFFFF);
    const size_t offset = static_cast<size_t>(place & 0xFFFFFFFF);
    // The view stays good while names are added, since growing blocks_ moves only the pointers,
    // not the bytes.
    return {blocks_[block].get() + offset, lengths_[i]};
}

std::filesystem::path RoadInputList::Path(size_t i) const {
    return std::filesystem::path(std::string(Bytes(i)));
}

RoadInput RoadInputList::operator[](size_t i) const {
    RoadInput input;
    input.kind = static_cast<RoadInput::Kind>(places_[i] >> 56);
    input.path = Path(i);
    // Finds the first selection at index i or later. With selections at 2 and 7, asking for 5
    // lands on 7, so frames stays empty.
    const auto found = std::lower_bound(
        selections_.begin(), selections_.end(), i,
        [](const auto& selection, size_t index) { return selection.first < index; });
    if (found != selections_.end() && found->first == i) input.frames = found->second;
    return input;
}

std::vector<RoadInput> RoadInputList::ToVector() const {
    std::vector<RoadInput> inputs;
    inputs.reserve(size());
    for (size_t i = 0; i < size(); ++i) inputs.push_back((*this)[i]);
    return inputs;
}

bool operator==(const RoadInputList& a, const RoadInputList& b) {
    if (a.size() != b.size() || a.selections_ != b.selections_) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only the kind is compared from the place: equal names may lie at different offsets.
        if (a.places_[i] >> 56 != b.places_[i] >> 56 || a.Bytes(i) != b.Bytes(i)) return false;
    }
    return true;
}

bool IsReelName(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.size() < 4) return false;
    const std::string_view end = std::string_view(name).substr(name.size() - 4);
    if (end[0] != '.') return false;
    for (size_t i = 1; i < 4; ++i) {
        const char c =
            end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != "vtl"[i - 1]) return false;
    }
    return true;
}

std::string ShownInput(const RoadInput& input) {
    if (input.frames.empty()) return input.path.native();
    return input.path.native() + "@" + FormatFrameRanges(input.frames);
}

bool SplitFrameSelection(std::string_view text, std::string& name, std::vector<FrameRange>& ranges,
                         std::string& error) {
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos) return false;
    name = std::string(text.substr(0, at));
    if (!ParseFrameRanges(text.substr(at + 1), ranges, error)) {
        error = "frame selection of " + name + ": " + error;
    }
    return true;
}

}  // namespace vt
