#include "image/RowWindow.h"

#include <algorithm>

#include "image/VtImage.h"

namespace vt {

uint64_t RowWindow::Bytes(uint64_t rowBytes, uint64_t rows) {
    return std::min<uint64_t>(kRows, rows) * (rowBytes + kPixelBlockTail);
}

void RowWindow::Assign(size_t rowBytes, uint64_t rows) {
    slotBytes_ = rowBytes + kPixelBlockTail;
    slots_.assign(static_cast<size_t>(Bytes(rowBytes, std::max<uint64_t>(rows, 1))), 0);
    held_.fill(-1);
    next_ = 0;
}

}  // namespace vt
