#include "decode/VtImageWBMP.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageWBMP::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("WBMP decoding is not available");
    return false;
}

}  // namespace vt
