#include "convert/HeapSetup.h"

// The C library's headers come first: they say whether it is the GNU one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace vt {

#if defined(__GLIBC__)
namespace {

// True when this program's own file is what the system runs as this process,
// so that starting /proc/self/exe again starts this program. Under a wrapper
// that loads the program itself (a memory checker, the dynamic loader run by
// hand, an emulator) /proc/self/exe is the wrapper, and starting it again with
// these arguments would run something else.
bool RunningAsItself() {
    struct stat exe {};
    if (::stat("/proc/self/exe", &exe) != 0) return false;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    const auto here = reinterpret_cast<uintptr_t>(&RunningAsItself);
    bool itself = false;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        // start-end perms offset major:minor inode path
        unsigned long long start = 0, end = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &major, &minor,
                        &inode) != 5) {
            continue;
        }
        if (here < start || here >= end) continue;
        itself =
            inode == exe.st_ino && major == ::major(exe.st_dev) && minor == ::minor(exe.st_dev);
        break;
    }
    std::fclose(maps);
    return itself;
}

}  // namespace

// Asks the C library to advise huge pages for the large blocks it maps, where
// the system gives them only on request. A progressive JPEG's coefficients
// (88 MiB for a 5120 x 2880 picture) are a fresh mapping for every picture, and
// on machines where a first touch of a small page is costly, faulting them in
// took about as long as decoding; the same work in 2 MiB pages takes 512 times
// fewer faults, and parallel workers no longer queue for them. The C library
// reads this setting only at start-up, so the program starts itself once more
// with it set, but only when it was started directly (not under a wrapper);
// if that fails it carries on as it is.
void AdviseHugePagesForLargeBlocks(char** argv) {
    constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    if (before.find(kTunable) != std::string::npos) return;  // chosen already
    // Read and closed before the start below, which would otherwise inherit it.
    char modes[256] = {};
    if (FILE* policy = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
        if (!std::fgets(modes, sizeof modes, policy)) modes[0] = '\0';
        std::fclose(policy);
    }
    if (!std::strstr(modes, "[madvise]")) return;  // always, never, or unknown
    if (!RunningAsItself()) return;

    std::string value = std::string(kTunable) + "=1";
    if (!before.empty()) value = before + ":" + value;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    if (tunables) {
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    } else {
        unsetenv("GLIBC_TUNABLES");
    }
}

void SetUpHeapForPictures() {
    // Pictures and the decoders' large work areas come and go once per
    // picture on every worker thread. A fixed threshold keeps each of them a
    // mapping of its own that goes back to the system when freed, so the
    // workers' heaps do not keep the high-water mark of whatever size the
    // last picture had and memory stays flat however many pictures follow.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Smaller blocks (a scaled frame, the scaler's rows) are made again for
    // every frame of a video: a worker's heap keeps up to 4 MiB free at its
    // top for them instead of giving the pages back and taking the page
    // faults again at the next frame.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

#else

void SetUpHeapForPictures() {}
void AdviseHugePagesForLargeBlocks(char**) {}

#endif

}  // namespace vt
