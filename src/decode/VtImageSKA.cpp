#include "decode/VtImageSKA.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageSKA::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("SKA decoding is not available");
    return false;
}

}  // namespace vt
