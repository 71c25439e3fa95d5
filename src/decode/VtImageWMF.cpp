#include "decode/VtImageWMF.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageWMF::Decode(VtFile& stream, int32_t forcedWidth, int32_t forcedHeight) {
    (void)stream;
    (void)forcedWidth;
    (void)forcedHeight;
    SetLastError("WMF decoding is not available");
    return false;
}

}  // namespace vt
