// The outside collections of test pictures (VT_CORPUS_DIR; by default
// ../shared/corpus beside the source tree), which a clone does not carry.
// Without them every other test still runs: each case that needs them skips
// itself and names the folder it looked for. With VT_REQUIRE_CORPUS=1 in the
// environment (.ci/run sets it) a missing folder fails the case instead, so a
// run can never pass by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vt_corpus {

// The folder SUB of the outside corpus ("bmp", "png", ...).
inline std::string Dir(const std::string& sub) {
    return std::string(VT_CORPUS_DIR) + "/" + sub;
}

inline bool Present(const std::string& sub) {
    std::error_code ec;
    return std::filesystem::is_directory(Dir(sub), ec);
}

inline bool Required() {
    const char* value = std::getenv("VT_REQUIRE_CORPUS");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// The name a suite built from a folder listing gets when the folder is missing,
// so that it still has one case, which then skips.
inline const std::string kMissing = "outside_corpus_missing";

}  // namespace vt_corpus

// First statement of a test that reads the folder SUB of the outside corpus.
#define VT_NEEDS_CORPUS(sub)                                                                  \
    do {                                                                                      \
        if (!::vt_corpus::Present(sub)) {                                                     \
            if (::vt_corpus::Required()) {                                                    \
                FAIL() << "outside corpus required (VT_REQUIRE_CORPUS) but not found: "       \
                       << ::vt_corpus::Dir(sub);                                              \
            }                                                                                 \
            GTEST_SKIP() << "needs the outside corpus, not found: " << ::vt_corpus::Dir(sub); \
        }                                                                                     \
    } while (0)
