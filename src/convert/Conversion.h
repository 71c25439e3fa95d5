// The conversion road: choose pictures, load them into the image list, scale
// each to the display size and write the reel file.
#pragma once

#include <filesystem>
#include <memory>

#include "convert/UserPort.h"
#include "image/VtImage.h"

namespace vt {

// Display size of a reel frame.
inline constexpr int32_t kReelWidth = 480;
inline constexpr int32_t kReelHeight = 272;

// Destroys every image of the list, first to last, then empties it.
void ClearImageList(VtImageList& images);

// Loads one picture (format code from the path's last three characters). On
// failure tells the user "Failed to load <path>" and gives back nothing.
std::unique_ptr<VtImage> LoadPicture(const std::filesystem::path& path, UserPort& port);

// The Open command: choose pictures, refill the list when confirmed, then
// always run the conversion.
void OpenPictures(VtImageList& images, UserPort& port);

// Scales every image to the display size in place, asks for the reel file and
// writes it. Returns true when a reel was written.
bool RunConversion(VtImageList& images, UserPort& port);

}  // namespace vt
