#include "decode/VtImagePCX.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImagePCX::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("PCX decoding is not available");
    return false;
}

}  // namespace vt
