#include "decode/VtImageWMF.h"

#include <cstddef>
#include <cstdint>

#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// Placeable metafile: a 22-byte header opened by this key, then the metafile
// header (type 1 in memory or 2 on disk, header size 9 words).
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableHeaderSize = 22;
constexpr uint16_t kMetaHeaderWords = 9;
constexpr size_t kPlaceableProbeSize = kPlaceableHeaderSize + 2 * kMetaHeaderWords;

// Enhanced metafile: the first record is the header (type 1), with the
// signature " EMF" at byte 40.
constexpr uint32_t kEmrHeader = 1;
constexpr size_t kEmfSignatureOffset = 40;
constexpr uint32_t kEmfSignature = 0x464D4520;
constexpr size_t kEmfProbeSize = kEmfSignatureOffset + 4;

bool IsPlaceableMetafile(const uint8_t* head, size_t n) {
    if (n < kPlaceableProbeSize || LoadU32LE(head) != kPlaceableKey) return false;
    const uint8_t* meta = head + kPlaceableHeaderSize;
    const uint16_t type = LoadU16LE(meta);
    return (type == 1 || type == 2) && LoadU16LE(meta + 2) == kMetaHeaderWords;
}

bool IsEnhancedMetafile(const uint8_t* head, size_t n) {
    return n >= kEmfProbeSize && LoadU32LE(head) == kEmrHeader &&
           LoadU32LE(head + kEmfSignatureOffset) == kEmfSignature;
}

}  // namespace

bool VtImageWMF::Probe(const StreamHead& head) {
    const uint8_t* b = head.bytes.data();
    const size_t n = head.bytes.size();
    return IsPlaceableMetafile(b, n) || IsEnhancedMetafile(b, n);
}

bool VtImageWMF::Decode(VtFile& stream) {
    uint8_t head[kPlaceableProbeSize > kEmfProbeSize ? kPlaceableProbeSize : kEmfProbeSize] = {};
    const size_t n = stream.Read(head, 1, sizeof head);
    if (IsPlaceableMetafile(head, n) || IsEnhancedMetafile(head, n)) {
        SetLastError("Metafiles are not supported on this platform");
    } else {
        SetLastError("Not a metafile");
    }
    return false;
}

}  // namespace vt
