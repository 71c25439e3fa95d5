#include "decode/VtImageBMP.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageBMP::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("BMP decoding is not available");
    return false;
}

}  // namespace vt
