#include "image/RowWindow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "image/VtImage.h"

namespace vt {

namespace {

// Windows below this size are left as the allocator makes them.
constexpr size_t kSmallWindow = size_t{2} << 20;

}  // namespace

uint64_t RowWindow::Bytes(uint64_t rowBytes, uint64_t rows) {
    return std::min<uint64_t>(kRows, rows) * (rowBytes + kPixelBlockTail);
}

bool RowWindow::Assign(size_t rowBytes, uint64_t rows) {
    slotBytes_ = rowBytes + kPixelBlockTail;
    held_.fill(-1);
    next_ = 0;
    // calloc: zero pages that are only made when written. Large pages are
    // refused for them: a read of a part never written (the columns that the
    // scaler reads of a row that a short file does not hold) would otherwise
    // make a whole large page of it.
    const auto bytes = static_cast<size_t>(Bytes(rowBytes, std::max<uint64_t>(rows, 1)));
    slots_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!slots_) return false;
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(slots_.get());
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = (begin + bytes) & ~(page - 1);
    if (bytes >= kSmallWindow && last > first) {
        // Only advice: a refusal leaves the pages as they were.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_NOHUGEPAGE);
    }
#endif
    return true;
}

}  // namespace vt
