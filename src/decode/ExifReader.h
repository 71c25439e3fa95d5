// The EXIF block of a JPEG file: the resolution and orientation tags of the
// data of an APP1 "Exif" section. The JPEG decoder has the library keep those
// sections while it reads the header, so the file is read once.
//
// Everything read comes from the file and is treated as hostile: every offset
// and count is checked against the block it points into, directory nesting is
// limited, and the number of directories visited is bounded so that links that
// loop or fan out stay cheap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// What the EXIF block tells the decoder.
struct ExifResolution {
    bool valid = false;          // an APP1 "Exif" block was parsed without failure
    float xResolution = 0.0f;    // XResolution (tag 282), 0 when missing
    float yResolution = 0.0f;    // YResolution (tag 283), 0 when missing
    int32_t resolutionUnit = 0;  // ResolutionUnit (tag 296), 0 when missing
    // Orientation (tag 274) of the main picture's directory: 1 to 8; 0 when
    // missing or out of range. A thumbnail's or sub-directory's tag is ignored.
    int32_t orientation = 0;

    // Divisor that turns the resolution values into dots per inch; 0 for a
    // missing or unknown unit.
    float UnitFactor() const;
};

class ExifReader {
  public:
    // Directory levels allowed below the first directory.
    static constexpr int kMaxNesting = 4;
    // Directories visited in one block at most (links may repeat a directory).
    static constexpr int kMaxDirectoryVisits = 64;

    // Parses one APP1 section's data (beginning with "Exif"). On success the
    // block's values replace what an earlier block gave. Returns whether the
    // block is valid.
    bool ParseBlock(const uint8_t* data, size_t length);

    const ExifResolution& Result() const { return result_; }
    // Why the last block was refused; for diagnosis only.
    const char* Diagnostic() const { return diagnostic_; }

  private:
    bool ParseDirectory(uint32_t offset, int nesting, ExifResolution& out);
    bool Fail(const char* why);
    uint16_t U16(size_t at) const;
    uint32_t U32(size_t at) const;
    double NumberAt(size_t at, uint16_t format) const;

    const uint8_t* tiff_ = nullptr;  // the block from the byte-order mark on
    size_t tiffLength_ = 0;
    bool littleEndian_ = false;
    int visits_ = 0;
    ExifResolution result_;
    const char* diagnostic_ = "";
};

}  // namespace vt
