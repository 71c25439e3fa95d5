#include "decode/VtImageJAS.h"

#include "decode/VtFile.h"

namespace vt {

bool VtImageJAS::Decode(VtFile& stream, uint32_t formatCode) {
    (void)stream;
    (void)formatCode;
    SetLastError("JAS decoding is not available");
    return false;
}

}  // namespace vt
