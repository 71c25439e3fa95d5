#include "decode/VtImageMNG.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageMNG::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("MNG decoding is not available");
    return false;
}

}  // namespace vt
