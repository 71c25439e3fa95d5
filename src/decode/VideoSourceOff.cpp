// The video source of a build without the video module: every video is
// refused with that reason.
#include "decode/VideoSource.h"

namespace vt {

bool VideosSupported() {
    return false;
}

std::unique_ptr<VideoSource> VideoSource::Open(VtFile&, std::string& reason, const VideoLimits&) {
    reason = "this build of the program reads no videos";
    return nullptr;
}

}  // namespace vt
