// What the decoder classes share: the bytes a probe looks at, the size-only
// answer, the stop test and the sample scaling of the formats with a declared
// maximum value. The buffered byte reader has its own header (ByteReader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {

// The first bytes of a stream, read once for every class's probe. A probe
// answers false only when the class's Decode would refuse the stream; it reads
// nothing else.
struct StreamHead {
    // Bytes from the stream's entry position: kProbeBytes, or all there are
    // when the stream is shorter.
    std::span<const uint8_t> bytes;

    static constexpr size_t kProbeBytes = 512;

    // Bytes from the entry position to the stream's end; -1 when unknown.
    // Asked of the stream only when a probe needs it.
    int64_t Length() const {
        if (length_ == kNotAsked) {
            length_ = -1;
            if (stream_) {
                const int64_t size = stream_->Size();
                if (size >= 0 && entry_ >= 0 && size >= entry_) length_ = size - entry_;
            }
        }
        return length_;
    }
    void SetLength(int64_t length) { length_ = length; }
    // The length is the stream's from entry, when asked.
    void MeasureFrom(VtFile& stream, int64_t entry) {
        stream_ = &stream;
        entry_ = entry;
        length_ = kNotAsked;
    }

    // The stream is shorter than n bytes (known for sure).
    bool ShorterThan(uint64_t n) const {
        if (bytes.size() < kProbeBytes) return bytes.size() < n;
        const int64_t length = Length();
        return length >= 0 && static_cast<uint64_t>(length) < n;
    }
    // True when the first bytes are exactly text (no terminating zero).
    bool StartsWith(std::string_view text) const {
        return bytes.size() >= text.size() &&
               std::memcmp(bytes.data(), text.data(), text.size()) == 0;
    }

  private:
    static constexpr int64_t kNotAsked = -2;
    VtFile* stream_ = nullptr;
    int64_t entry_ = 0;
    mutable int64_t length_ = -1;
};

// The answer of a size-only read (VtImage::SizeOnlyRequested): width, height,
// the depth the picture would be stored at (0 when the decoder does not say)
// and the format code; no pixels. A size the picture model refuses (at that
// depth, or at the smallest when it is not said) is refused here as the whole
// read refuses it, with the same message, so that detection by content goes on
// to the same class in both modes. Gives true, or false with the message.
inline bool SizeOnlyResult(VtImage& image, uint32_t width, uint32_t height, uint16_t depth,
                           FormatCode code) {
    if (const char* refusal = VtImage::SizeRefusal(width, height, depth != 0 ? depth : 1)) {
        image.SetLastError("%s", refusal);
        return false;
    }
    if (depth != 0) depth = static_cast<uint16_t>(VtImage::StoredDepth(depth));
    image.dibHeader.biSize = 40;
    image.dibHeader.biWidth = static_cast<int32_t>(width);
    image.dibHeader.biHeight = static_cast<int32_t>(height);
    image.dibHeader.biPlanes = 1;
    image.dibHeader.biBitCount = depth;
    image.settings.formatCode = code;
    return true;
}

// A sample of 0..maxValue scaled to 0..255, rounded to nearest; values above
// maxValue count as maxValue.
inline uint8_t ScaleSampleTo8(uint64_t value, uint64_t maxValue) {
    if (maxValue == 255) return static_cast<uint8_t>(value > 255 ? 255 : value);
    if (maxValue == 0) return 0;
    if (value > maxValue) value = maxValue;
    return static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
}

// True when the caller asked to stop (VtImage::CancelRequested); leaves
// "Cancelled".
inline bool StopRequested(VtImage& image) {
    if (!image.CancelRequested()) return false;
    image.SetLastError("Cancelled");
    return true;
}

}  // namespace vt
