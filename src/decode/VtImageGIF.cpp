#include "decode/VtImageGIF.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageGIF::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("GIF decoding is not available");
    return false;
}

}  // namespace vt
