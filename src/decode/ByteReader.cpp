/*
 * Refills the fixed buffer behind the byte-wise reader, carries longer reads and skips across
 * refills, and parses the decimal numbers of text headers on top of Get.
 */
#include "decode/ByteReader.h"

#include <algorithm>

#include "decode/VtFile.h"

namespace vt {

bool ByteReader::Fill() {
    pos_ = len_ = 0;
    if (ended_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), budget_));
    // With the budget spent, want is 0 and the stream is not touched; len_ stays 0, which ends the
    // data for good.
    if (want > 0) len_ = stream_.Read(buffer_.data(), 1, want);
    budget_ -= len_;
    if (len_ == 0) ended_ = true;
    return len_ != 0;
}

bool ByteReader::ReadAcross(uint8_t* out, size_t n) {
    while (n > 0) {
        if (pos_ == len_ && !Fill()) return false;
        const size_t take = std::min(n, len_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, take);
        pos_ += take;
        out += take;
        n -= take;
    }
    return true;
}

bool ByteReader::Skip(uint64_t n) {
    while (n > 0) {
        if (pos_ == len_ && !Fill()) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
        pos_ += take;
        n -= take;
    }
    return true;
}

bool ReadDecimal(ByteReader& in, int first, uint32_t limit, uint32_t& value, int& after) {
    int c = first;
    if (c < '0' || c > '9') return false;
    // 64 bits: v is at most limit before each step, so v * 10 + 9 cannot wrap even for a limit of
    // 4294967295.
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > limit) return false;
        c = in.Get();
    }
    value = static_cast<uint32_t>(v);
    after = c;
    return true;
}

}  // namespace vt
