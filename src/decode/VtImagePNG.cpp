#include "decode/VtImagePNG.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImagePNG::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("PNG decoding is not available");
    return false;
}

}  // namespace vt
