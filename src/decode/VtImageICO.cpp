#include "decode/VtImageICO.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageICO::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("ICO decoding is not available");
    return false;
}

}  // namespace vt
