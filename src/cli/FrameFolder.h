// The folder that extract writes a reel's frames into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt {

// The name of frame index of a reel of count frames: frame-0000.png, ...,
// with four digits while every index fits in four (count <= 10000), else as
// many as the last index has.
std::string FrameFileName(uint32_t index, uint32_t count);

// A folder opened once; every frame file is made inside that folder, whatever
// its path names later. A file is written whole without a name (or under a
// short temporary name where the file system has no unnamed files) and only
// then given its name, which replaces whatever entry had it: a symbolic link
// there is replaced, never followed, and a frame file is complete or absent.
class FrameFolder {
  public:
    ~FrameFolder();
    FrameFolder(const FrameFolder&) = delete;
    FrameFolder& operator=(const FrameFolder&) = delete;

    // Opens dir, making it (and missing parents) first. Gives nothing, and the
    // reason in error, when it cannot be made or is not a folder.
    static std::unique_ptr<FrameFolder> Open(const std::filesystem::path& dir, std::string& error);

    // Writes bytes as the file name in the folder. False, with the system's
    // reason in error, when any step fails; nothing is left then.
    bool Write(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);

    // The files (not folders) named as the extract of some reel names its
    // frames (frame-DIGITS.png, with four digits or as many as the last index
    // of a longer reel has) that are not the names of a reel of count frames,
    // in the order of their numbers: frames left by an earlier, longer reel
    // (or one with more digits). No other name is ever among them.
    std::vector<std::string> LeftoverFrames(uint32_t count, std::string& error) const;

    // Removes the entry name (a link itself, not what it names). False, with
    // the reason in error, when it cannot be removed.
    bool Remove(const std::string& name, std::string& error);

  private:
    FrameFolder(std::filesystem::path path, int fd);
    bool Publish(int fd, const std::string& name, std::string& error);

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace vt
