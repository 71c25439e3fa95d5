#include "decode/VtImageJPG.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageJPG::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("JPG decoding is not available");
    return false;
}

}  // namespace vt
