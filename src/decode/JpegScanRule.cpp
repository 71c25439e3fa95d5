/*
 * Measures how many blocks the scans of a JPEG make a decoder walk, and refuses the file when that
 * exceeds budgets drawn from its picture size and byte count. Feed passes bytes one at a time to a
 * state machine that needs no pixel decoding: it collects each segment's body, takes the picture's
 * geometry from the frame header and adds each scan's cost to a running total. Verdict then
 * compares those totals with the budgets. The frame has to come before the first scan, since the
 * costs are computed from it.
 */
#include "decode/JpegScanRule.h"

#include <algorithm>
#include <cstdio>

namespace vt::jpeg {

namespace {

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;

// Frame headers: C0-CF but for DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Markers without a length: restart markers, start and end of image, TEM.
bool IsStandalone(uint8_t code) {
    return (code >= 0xD0 && code <= 0xD9) || code == 0x01;
}

uint64_t DivRoundUp(uint64_t a, uint64_t b) {
    // Rounds up by adding b - 1 first: 17 over 8 is 24 / 8 = 3. b must not be 0.
    return (a + b - 1) / b;
}

}  // namespace

std::string TooManyScansText() {
    char text[64];
    std::snprintf(text, sizeof text, kTooManyScansFormat, kMaxScans);
    return text;
}

uint64_t BlockBudget(uint64_t pictureBlocks, uint64_t fileBytes) {
    uint64_t budget = kMaxScanPasses * pictureBlocks;
    // A fileBytes of 0 leaves only the limit by picture size. The floor is applied last, so small
    // files still get the minimum.
    if (fileBytes > 0) budget = std::min(budget, kBlocksPerByte * fileBytes);
    return std::max(budget, kMinBlockBudget);
}

uint64_t OutputPassBudget(uint64_t pictureBlocks, uint64_t fileBytes) {
    uint64_t budget = kMaxOutputPasses * pictureBlocks;
    if (fileBytes > 0) budget = std::min(budget, kOutputBlocksPerByte * fileBytes);
    return std::max(budget, kMinOutputBudget);
}

bool TooShortForPicture(bool multipleScans, uint64_t pictureBlocks, uint64_t fileBytes) {
    return multipleScans && fileBytes > 0 && pictureBlocks > kMinBufferedBlocks &&
           pictureBlocks > kBlocksPerByte * fileBytes;
}

void ScanWalk::Feed(const uint8_t* data, size_t size) {
    // Counts the bytes even after the walk is done, because Verdict weighs the scans against
    // everything fed.
    bytes_ += size;
    for (size_t i = 0; i < size && state_ != State::kDone; ++i) Byte(data[i]);
}

void ScanWalk::Byte(uint8_t b) {
    switch (state_) {
        case State::kStart:
            // code_ serves as memory here: 0 before the first byte, 0xFF once the first half of
            // SOI is in. The state lives in members, so a marker may be split between two calls of
            // Feed.
            if (code_ == 0 && b == 0xFF) {
                code_ = 0xFF;
            } else if (code_ == 0xFF && b == kSOI) {
                state_ = State::kMarker;
            } else {
                state_ = State::kDone;  // not a JPEG stream: the library says so
            }
            return;
        case State::kMarker:
            // The library skips (with a warning) whatever comes before the next FF.
            if (b == 0xFF) state_ = State::kCode;
            return;
        case State::kCode:
        case State::kEntropyFF:
            if (b == 0xFF) return;  // fill bytes
            // Only inside scan data do these keep the scan going: FF 00 is a data byte FF, and FF
            // D0 to FF D7 separate restart intervals. Any other code ends the scan's data.
            if (state_ == State::kEntropyFF && (b == 0x00 || (b >= 0xD0 && b <= 0xD7))) {
                state_ = State::kEntropy;  // a stuffed byte or a restart marker
                return;
            }
            if (b == kEOI) {
                state_ = State::kDone;
            } else if (IsStandalone(b)) {
                state_ = State::kMarker;
            } else {
                StartSegment(b);
            }
            return;
        case State::kLength:
            length_ = length_ << 8 | b;
            if (++lengthBytes_ < 2) return;
            if (length_ < 2) {
                state_ = State::kDone;  // the library refuses it
                return;
            }
            // The length counts its own two bytes: 00 11 is 17, which leaves 15 bytes of body.
            length_ -= 2;
            got_ = 0;
            state_ = State::kBody;
            // An empty body must end here, since kBody raises got_ before comparing and would
            // never match 0.
            if (length_ == 0) EndSegment();
            return;
        case State::kBody:
            // Bytes beyond the buffer are counted but not kept, so the segment still ends at the
            // right place; the readers limit themselves to what body_ holds.
            if (got_ < sizeof body_) body_[got_] = b;
            if (++got_ == length_) EndSegment();
            return;
        case State::kEntropy:
            if (b == 0xFF) state_ = State::kEntropyFF;
            return;
        case State::kDone:
            return;
    }
}

void ScanWalk::StartSegment(uint8_t code) {
    code_ = code;
    length_ = 0;
    lengthBytes_ = 0;
    state_ = State::kLength;
}

void ScanWalk::EndSegment() {
    // Set before the readers run, so that they can replace it with kEntropy or kDone.
    state_ = State::kMarker;
    if (IsFrameHeader(code_)) {
        ReadFrame();
    } else if (code_ == kSOS) {
        ReadScan();
    }
}

void ScanWalk::ReadFrame() {
    if (frameSeen_) {
        state_ = State::kDone;  // the library refuses a second frame
        return;
    }
    frameSeen_ = true;
    const uint32_t n = std::min<uint32_t>(got_, sizeof body_);
    if (n < 6) {
        state_ = State::kDone;
        return;
    }
    height_ = uint32_t{body_[1]} << 8 | body_[2];
    width_ = uint32_t{body_[3]} << 8 | body_[4];
    componentCount_ = body_[5];
    // The progressive frame types: Huffman or arithmetic coded, each plain or differential.
    progressive_ = code_ == 0xC2 || code_ == 0xC6 || code_ == 0xCA || code_ == 0xCE;
    if (width_ == 0 || height_ == 0 || componentCount_ == 0 || n < 6 + 3 * componentCount_) {
        state_ = State::kDone;
        return;
    }
    for (uint32_t i = 0; i < componentCount_; ++i) {
        Component& c = components_[i];
        c.id = body_[6 + 3 * i];
        c.h = static_cast<uint8_t>(body_[7 + 3 * i] >> 4);
        c.v = static_cast<uint8_t>(body_[7 + 3 * i] & 15);
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) {
            state_ = State::kDone;  // sampling the library refuses
            return;
        }
        maxH_ = std::max(maxH_, c.h);
        maxV_ = std::max(maxV_, c.v);
    }
    // A second loop, because the largest sampling factors must be known first. For 100 x 50 with
    // factors 2x2, 1x1 and 1x1, the blocks are 13 * 7 + 7 * 4 + 7 * 4 = 147.
    for (uint32_t i = 0; i < componentCount_; ++i) {
        const Component& c = components_[i];
        pictureBlocks_ += DivRoundUp(uint64_t{width_} * c.h, 8u * maxH_) *
                          DivRoundUp(uint64_t{height_} * c.v, 8u * maxV_);
    }
}

void ScanWalk::ReadScan() {
    const uint32_t n = std::min<uint32_t>(got_, sizeof body_);
    if (!frameSeen_ || n < 1) {
        state_ = State::kDone;  // the library refuses a scan before the frame
        return;
    }
    // The count in the header is capped by the two-byte component entries actually held in body_.
    const uint32_t inScan = std::min<uint32_t>(body_[0], (n - 1) / 2);
    // The first scan decides: a sequential file whose first scan has all components counts as
    // single-scan.
    if (scans_ == 0) multipleScans_ = progressive_ || inScan < componentCount_;
    // Every scan walks each of its components' block rows, iMCU row by iMCU
    // row; the library's progress hook counts them, and the row after the last
    // once more while the next markers are read.
    const uint64_t rows = DivRoundUp(height_, 8u * maxV_) + 1;
    // For the 100 x 50 picture above, a scan of all three components takes 13 * 2 + 7 + 7 = 40
    // blocks per row; 4 rows and the extra one make 200.
    uint64_t perRow = 0;
    for (uint32_t i = 0; i < inScan; ++i) {
        const uint8_t id = body_[1 + 2 * i];
        for (uint32_t k = 0; k < componentCount_; ++k) {
            const Component& c = components_[k];
            if (c.id != id) continue;
            perRow += DivRoundUp(uint64_t{width_} * c.h, 8u * maxH_) * c.v;
            // With duplicate ids the first component counts; an unknown id adds nothing.
            break;
        }
    }
    const uint64_t before = scans_ > 0 ? walkedAfter_[scans_ - 1] : 0;
    // Kept as a running total, so each entry is the work up to and including that scan.
    walkedAfter_[scans_] = before + rows * perRow;
    ++scans_;
    // One scan beyond the limit decides; what follows does not matter.
    state_ = scans_ > kMaxScans ? State::kDone : State::kEntropy;
}

std::string ScanWalk::Verdict() const {
    // An empty string means no objection, also when no scan was reached.
    if (scans_ == 0) return {};
    if (TooShortForPicture(multipleScans_, pictureBlocks_, bytes_)) return kTooShortText;
    const uint64_t budget = BlockBudget(pictureBlocks_, bytes_);
    const uint64_t passBudget = OutputPassBudget(pictureBlocks_, bytes_);
    // Goes through the scans in file order, so the first limit crossed chooses the text.
    for (int k = 0; k < scans_; ++k) {
        if (k + 1 > kMaxScans) return TooManyScansText();
        if (walkedAfter_[k] > budget) return kTooManyScansForSizeText;
        // Takes one pass over the whole picture per scan so far: after the third scan, 3 *
        // pictureBlocks_.
        if (outputPasses_ && static_cast<uint64_t>(k + 1) * pictureBlocks_ > passBudget) {
            return kTooManyScansForSizeText;
        }
    }
    return {};
}

}  // namespace vt::jpeg
