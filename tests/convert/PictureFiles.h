// Small pictures and folders for the conversion and command-line tests: 24-bit
// uncompressed BMP files written byte by byte, in-memory pictures, and a
// temporary folder that removes itself.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/VtImage.h"

namespace vt::testing {

struct Rgb {
    uint8_t r, g, b;
};

// Colour of pixel (x, y) with y = 0 the TOP row, as a viewer shows it.
using PixelFn = std::function<Rgb(int32_t x, int32_t y)>;

inline PixelFn Uniform(Rgb c) {
    return [c](int32_t, int32_t) { return c; };
}

// A smooth pattern that differs from picture to picture (seed).
inline PixelFn Pattern(int seed) {
    return [seed](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 3 + seed * 40), static_cast<uint8_t>(y * 5 + seed * 7),
                   static_cast<uint8_t>((x + y) * 2 + seed * 90)};
    };
}

inline void PutU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// A 24-bit uncompressed bottom-up BMP file.
inline std::vector<uint8_t> BmpBytes(int32_t width, int32_t height, const PixelFn& pixel) {
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    PutU32(b, 54 + imageBytes);
    PutU32(b, 0);
    PutU32(b, 54);
    PutU32(b, 40);
    PutU32(b, static_cast<uint32_t>(width));
    PutU32(b, static_cast<uint32_t>(height));
    PutU16(b, 1);
    PutU16(b, 24);
    PutU32(b, 0);
    PutU32(b, imageBytes);
    PutU32(b, 2835);
    PutU32(b, 2835);
    PutU32(b, 0);
    PutU32(b, 0);
    for (int32_t row = height - 1; row >= 0; --row) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = pixel(x, row);
            b.push_back(c.b);
            b.push_back(c.g);
            b.push_back(c.r);
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < rowBytes; ++pad) b.push_back(0);
    }
    return b;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void WriteBmp(const std::filesystem::path& path, int32_t width, int32_t height,
                     const PixelFn& pixel) {
    WriteFile(path, BmpBytes(width, height, pixel));
}

// FNV-1a, 64 bits, as 16 hexadecimal digits: enough to notice any change of
// a frame in the tables that pin frames.
inline std::string Digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) text[static_cast<size_t>(i)] = kHex[h & 15];
    return text;
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An in-memory 24-bit picture.
inline std::unique_ptr<VtImage> MakePicture(int32_t width, int32_t height, const PixelFn& pixel) {
    auto image = std::make_unique<VtImage>(0);
    image->Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            RGBQUAD q;
            q.rgbRed = c.r;
            q.rgbGreen = c.g;
            q.rgbBlue = c.b;
            image->SetPixelRGB(x, height - 1 - y, q, false);
        }
    }
    return image;
}

// The frame value a colour gives, low byte first, as it is stored.
inline uint16_t FrameValueAt(const std::vector<uint8_t>& reel, size_t frame, int32_t x, int32_t y) {
    const size_t at = 12 + frame * 261120 + (static_cast<size_t>(y) * 480 + x) * 2;
    return static_cast<uint16_t>(reel.at(at) | reel.at(at + 1) << 8);
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base /
                    ("vt-convert-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Names of the entries of the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace vt::testing
