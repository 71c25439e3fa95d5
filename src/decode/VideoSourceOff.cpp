// The video source of a build without the video libraries: every video is
// refused with that reason.
#include "decode/VideoSource.h"

namespace vt {

struct VideoSource::State {};

bool VideosSupported() {
    return false;
}

VideoSource::VideoSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoSource::~VideoSource() = default;

std::unique_ptr<VideoSource> VideoSource::Open(VtFile&, std::string& reason, const VideoLimits&) {
    reason = "this build of the program reads no videos";
    return nullptr;
}

uint32_t VideoSource::Width() const {
    return 0;
}
uint32_t VideoSource::Height() const {
    return 0;
}
int32_t VideoSource::Orientation() const {
    return 1;
}
std::string VideoSource::Describe() const {
    return {};
}
uint64_t VideoSource::DecoderBytes() const {
    return 0;
}
const VideoFrames* VideoSource::Frames(std::string& error) {
    error = "this build of the program reads no videos";
    return nullptr;
}
uint32_t VideoSource::Decode(const FramePicks&, const FrameFn&, std::string& error,
                             const ProgressFn&) {
    error = "this build of the program reads no videos";
    return 0;
}

}  // namespace vt
