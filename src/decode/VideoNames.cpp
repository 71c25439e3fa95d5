// The names of videos: their file-name endings and the demuxers allowed to
// read them. Plain text, the same in a build that reads no videos.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "decode/VideoSource.h"

namespace vt {

namespace {

// Real container formats only: no playlist (hls, dash), list of files
// (concat), picture sequence (image2), tee, session description (sdp, rtsp)
// or raw elementary stream. A demuxer is allowed when one of its names is
// here.
constexpr const char* kDemuxers = "mov,matroska,avi,mpeg,mpegts,ogg,nut,flv,asf,yuv4mpegpipe,ivf";

// Without the dot, lower case.
constexpr std::string_view kVideoEndings[] = {
    "mp4",  "m4v", "mov", "mkv", "webm", "avi", "mpg", "mpeg", "ts",
    "m2ts", "mts", "ogv", "flv", "wmv",  "asf", "nut", "3gp",  "y4m",
};

}  // namespace

bool IsVideoName(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::any_of(std::begin(kVideoEndings), std::end(kVideoEndings),
                       [&name](std::string_view e) {
                           return name.size() > e.size() + 1 && name.ends_with(e) &&
                                  name[name.size() - e.size() - 1] == '.';
                       });
}

std::span<const std::string_view> VideoNameEndings() {
    return kVideoEndings;
}

const char* VideoDemuxers() {
    return kDemuxers;
}

}  // namespace vt
