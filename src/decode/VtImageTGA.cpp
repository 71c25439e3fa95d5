#include "decode/VtImageTGA.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageTGA::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("TGA decoding is not available");
    return false;
}

}  // namespace vt
