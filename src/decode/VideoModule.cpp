// Finding and loading the video module (see VideoModule.h), and the video
// source's factory over it.
#include "decode/VideoModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <system_error>

namespace vt {

namespace {

constexpr const char* kUnavailable = "video support is not available: ";

// A null entry is what marks a refusal. The common prefix is added here, so callers pass only the
// specific reason.
VideoModule Refused(std::string why) {
    return {nullptr, kUnavailable + std::move(why)};
}

const VideoModule& TheModule() {
    // Thread-safe: workers meeting their first video at once wait for one load.
    static const VideoModule loaded = [] {
        const std::vector<std::filesystem::path> places = VideoModulePlaces();
        return LoadVideoModule(places);
    }();
    // A refusal is kept like a loaded module: the search is not repeated during the run.
    return loaded;
}

}  // namespace

bool VideosSupported() {
    return true;
}

std::vector<std::filesystem::path> VideoModulePlaces() {
    std::vector<std::filesystem::path> places;
    std::error_code error;
    // The link names the running program's own file, whatever the current folder or the command
    // line says. If it can't be read the list stays empty, and the refusal then says "no folder".
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.is_absolute()) {
        places.push_back(
            (program.parent_path() / VT_VIDEO_MODULE_FROM_PROGRAM / VT_VIDEO_MODULE_FILE)
                .lexically_normal());
    }
    return places;
}

// The first candidate that exists decides. A missing one is passed over, but one that exists and
// fails a check ends the search with its reason, and later candidates are not tried.
VideoModule LoadVideoModule(std::span<const std::filesystem::path> candidates) {
    for (const std::filesystem::path& path : candidates) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;
        // Opening anything but a regular file could block or read a device.
        if (!S_ISREG(info.st_mode)) return Refused(path.native() + " is not a regular file");
        // RTLD_NOW resolves the module's undefined functions here, so a missing one becomes a
        // refusal instead of a failure in the middle of a video. RTLD_LOCAL keeps its symbols from
        // serving libraries loaded later.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            return Refused(why ? why : "can't load " + path.native());
        }
        // A module refused below stays loaded: unloading code that has run is
        // no safer than keeping it.
        auto find = reinterpret_cast<VideoModuleEntryFn>(::dlsym(module, kVideoModuleSymbol));
        if (!find) return Refused(path.native() + " is not a video module of this program");
        const VideoModuleEntry* entry = find();
        // Tested before layout and open are read, since a module with another interface number may
        // arrange those fields differently.
        if (!entry || entry->interface != kVideoModuleInterface) {
            return Refused(path.native() + " is a video module of another version (interface " +
                           (entry ? std::to_string(entry->interface) : std::string("none")) +
                           ", this program's is " + std::to_string(kVideoModuleInterface) + ")");
        }
        if (entry->layout != VideoModuleLayout() || !entry->open) {
            return Refused(path.native() + " is a video module of another build of the program");
        }
        return {entry, {}};
    }
    std::string looked;
    for (const std::filesystem::path& path : candidates) {
        looked += (looked.empty() ? "" : ", ") + path.parent_path().native();
    }
    return Refused(std::string("the video module ") + VT_VIDEO_MODULE_FILE +
                   " is not installed (looked in " + (looked.empty() ? "no folder" : looked) + ")");
}

std::unique_ptr<VideoSource> VideoSource::Open(VtFile& stream, std::string& reason,
                                               const VideoLimits& limits) {
    // The sources made below run code inside the module, which stays loaded because nothing here
    // closes it.
    const VideoModule& module = TheModule();
    if (!module.entry) {
        reason = module.refusal;
        return nullptr;
    }
    return module.entry->open(stream, reason, limits);
}

}  // namespace vt
