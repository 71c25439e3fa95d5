// The steps of the conversion road that both programs take around
// StreamPictures: loading one picture, the reel file's name and the question
// where it goes, and the plain scaling to the display size.
#pragma once

#include <filesystem>
#include <memory>

#include "convert/ReelFile.h"
#include "convert/UserPort.h"
#include "decode/PictureSource.h"
#include "image/VtImage.h"

namespace vt {

// Loads one picture (the decoder of the path's name ending first, then by
// content). On failure tells the user "Failed to load <path>" with the reason
// and gives back nothing; the picture's warnings go to the user too.
std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port);
// The same, keeping the picture's warnings in warnings instead of telling
// them (a strict run fails a damaged picture instead).
std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port, Warnings& warnings);
// The same for a path, opened for this one read.
std::unique_ptr<VtImage> LoadPicture(const std::filesystem::path& path, UserPort& port);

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

}  // namespace vt
