#include "convert/RoadInput.h"

#include <utility>

namespace vt {

RoadInput RoadInput::ForPath(std::filesystem::path path) {
    RoadInput input;
    input.kind = IsReelName(path) ? Kind::kReel : Kind::kPicture;
    input.path = std::move(path);
    return input;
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
