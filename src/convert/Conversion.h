// The conversion road: choose pictures, load them into the image list, scale
// each to the display size and write the reel file.
#pragma once

#include <filesystem>
#include <memory>

#include "convert/ReelFile.h"
#include "convert/UserPort.h"
#include "decode/PictureSource.h"
#include "image/VtImage.h"

namespace vt {

// Destroys every image of the list, first to last, then empties it.
void ClearImageList(VtImageList& images);

// Loads one picture (the decoder of the path's name ending first, then by
// content). On failure tells the user "Failed to load <path>" with the reason
// and gives back nothing; the picture's warnings go to the user too.
std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port);
// The same for a path, opened for this one read.
std::unique_ptr<VtImage> LoadPicture(const std::filesystem::path& path, UserPort& port);

// The Open command: choose pictures, refill the list when confirmed, then
// always run the conversion.
void OpenPictures(VtImageList& images, UserPort& port);

// Scales every image to the display size in place, asks for the reel file and
// writes it. Returns true when a reel was written.
bool RunConversion(VtImageList& images, UserPort& port);

// The reel file name rule: unless the path's last three characters are "vtl"
// (any case), ".vtl" is appended.
std::filesystem::path ReelFileName(const std::filesystem::path& chosen);

// Asks for the reel file and opens it for writing (through a temporary file
// beside it; the target is replaced only when the reel is complete). Gives
// nothing when the user cancelled, declined to replace an existing file, or
// the file cannot be created ("Can not open file <path>", "Save Error"): a
// folder, a file that is not a regular file, or, unless force is set, a
// read-only or another user's file.
std::unique_ptr<ReelWriter> ChooseReelFile(UserPort& port, bool force = false);

// Scales one picture to the display size into a new image; nothing when the
// scaled picture cannot be made.
std::unique_ptr<VtImage> ScaleToDisplay(VtImage& picture);

// Writes the header and one frame per image, in list order, and commits the
// reel. On a failure the user is told (naming the file and the reason) and the
// target is left as it was.
bool WriteReel(const VtImageList& images, ReelWriter& writer, UserPort& port);

}  // namespace vt
