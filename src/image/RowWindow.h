// The rows a decoder that reads its rows once, in order, keeps for the scaler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vt {

// The last four rows read, each in the slot of its place in the reading order
// modulo four: the rows the scaler reads at once. A row behind the next one
// to read is either still held or gone for good.
class RowWindow {
  public:
    static constexpr int64_t kRows = 4;

    // What the window of a picture of `rows` rows of rowBytes bytes holds:
    // never more slots than the picture has rows, each with kPixelBlockTail
    // readable bytes after the row.
    static uint64_t Bytes(uint64_t rowBytes, uint64_t rows);

    // Slots for a picture of `rows` (at least one) rows of rowBytes bytes,
    // holding no row yet, all bytes 0. The memory is only taken from the
    // system where a row is written: a wide row of which a short file gives a
    // few bytes costs those. False when the slots cannot be had.
    bool Assign(size_t rowBytes, uint64_t rows);

    // Row `at` (its place in the reading order), or null when it is not held.
    uint8_t* Held(int64_t at) {
        const size_t slot = SlotOf(at);
        return held_[slot] == at ? slots_.get() + slot * slotBytes_ : nullptr;
    }
    // Whether row `at` comes before the next row to read: it can no longer be
    // read.
    bool Behind(int64_t at) const { return at < next_; }
    // The next row to read, and passing it over unkept.
    int64_t Next() const { return next_; }
    void Pass() { ++next_; }
    // The slot that row `at` is read into. Until Took(at) it holds no row.
    uint8_t* Slot(int64_t at) {
        const size_t slot = SlotOf(at);
        held_[slot] = -1;
        return slots_.get() + slot * slotBytes_;
    }
    // Row `at` was read into its slot; the next row to read is the one after.
    void Took(int64_t at) {
        held_[SlotOf(at)] = at;
        next_ = at + 1;
    }
    // Forgets the rows held: the first slot is then free as scratch space.
    void Forget() { held_.fill(-1); }
    uint8_t* Scratch() { return slots_.get(); }
    // The slot's place (0 to kRows - 1) that row `at` is read into.
    static size_t SlotOf(int64_t at) { return static_cast<size_t>(at) % kRows; }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> slots_;
    size_t slotBytes_ = 0;
    std::array<int64_t, kRows> held_{-1, -1, -1, -1};
    int64_t next_ = 0;
};

}  // namespace vt
