// The byte reader of the decoders that parse their streams byte by byte, and
// the decimal numbers of the text headers read through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vt {

class VtFile;

// Reads a stream through a fixed buffer, so byte-wise parsing costs no virtual
// call per byte. Reads ahead: the stream ends up past the bytes consumed, but
// never past the budget. Once the data ends (the stream has no more bytes, or
// the budget is spent) the reader reads nothing more from the stream.
class ByteReader {
  public:
    static constexpr uint64_t kNoBudget = std::numeric_limits<uint64_t>::max();

    // budget: how many bytes may be taken from the stream at most (run-length
    // data of a declared size, say); beyond it the data ends.
    explicit ByteReader(VtFile& stream, uint64_t budget = kNoBudget)
        : stream_(stream), budget_(budget) {}
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // Next byte, or -1 at the end of the data.
    int Get() {
        if (pos_ == len_ && !Fill()) return -1;
        return buffer_[pos_++];
    }
    // Next byte without consuming it, or -1.
    int Peek() {
        if (pos_ == len_ && !Fill()) return -1;
        return buffer_[pos_];
    }
    // Exactly n bytes into out; false when the data ends first (the bytes
    // there were are in out).
    bool Read(uint8_t* out, size_t n) {
        // The second test tells the compiler that the copy stays inside the
        // buffer.
        if (n <= len_ - pos_ && n <= buffer_.size()) {
            std::memcpy(out, buffer_.data() + pos_, n);
            pos_ += n;
            return true;
        }
        return ReadAcross(out, n);
    }
    // Drops n bytes; false when the data ends first.
    bool Skip(uint64_t n);
    // True once a read found the data at its end.
    bool AtEnd() const { return ended_; }

  private:
    // Refills the empty buffer; false (and the data ended) when nothing came.
    bool Fill();
    bool ReadAcross(uint8_t* out, size_t n);

    VtFile& stream_;
    uint64_t budget_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool ended_ = false;
    std::array<uint8_t, 16384> buffer_;
};

// White space of the text headers: space, tab, line feed, carriage return,
// vertical tab, form feed.
inline bool IsHeaderSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An unsigned decimal number whose first byte (first) the caller has read:
// its digits are consumed, and so is the byte after them, which is handed back
// in after (-1 at the end of the data). False when first is no digit or the
// value passes limit; reading stops at the digit that passes it.
bool ReadDecimal(ByteReader& in, int first, uint32_t limit, uint32_t& value, int& after);

}  // namespace vt
