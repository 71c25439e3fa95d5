// Stand-ins for a video module that this program must refuse: one without the
// entry point, and ones whose entry gives another interface or layout.
#include "decode/VideoModule.h"

#if defined(VT_STAND_IN_INTERFACE)
extern "C" __attribute__((visibility("default"))) const vt::VideoModuleEntry*
vt_video_module_entry() {
    static constexpr vt::VideoModuleEntry kEntry{
        VT_STAND_IN_INTERFACE, vt::VideoModuleLayout() + VT_STAND_IN_LAYOUT_SHIFT, nullptr};
    return &kEntry;
}
#else
extern "C" __attribute__((visibility("default"))) int vt_not_a_video_module() {
    return 0;
}
#endif
