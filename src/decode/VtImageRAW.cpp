#include "decode/VtImageRAW.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageRAW::Decode(VtFile& stream) {
    (void)stream;
    SetLastError("RAW decoding is not available");
    return false;
}

}  // namespace vt
