// The frames that every picture we keep gives, pinned by a digest. The reel's
// bytes are the product: a refactoring that changes one frame fails here.
//
// The table (reel-digests.txt beside this file) has one line per picture:
//   <root>/<path inside the root> <digest of the frame, or "refused">
// with root "fixtures" (tests/fixtures), "samples" or "corpus" (the outside
// test pictures). To write it anew after a deliberate change of the bytes:
//   VT_WRITE_DIGESTS=1 build/release/tests/test_convert_ReelDigestTest
// and review the difference before committing it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "OutsideCorpus.h"
#include "convert/Conversion.h"
#include "convert/PictureFiles.h"
#include "convert/ScriptedPort.h"

namespace vt {
namespace {

const std::filesystem::path kTable =
    std::filesystem::path(VT_TEST_SOURCE_DIR) / "convert" / "reel-digests.txt";

std::filesystem::path RootDir(const std::string& root) {
    if (root == "fixtures") return VT_FIXTURE_DIR;
    if (root == "samples") return std::filesystem::path(VT_TEST_SOURCE_DIR) / ".." / "samples";
    return VT_CORPUS_DIR;
}

// What one picture file becomes on the conversion road.
std::string FrameDigest(const std::filesystem::path& path) {
    testing::ScriptedPort port;
    std::unique_ptr<VtImage> picture = LoadPicture(path, port);
    if (!picture) return "refused";
    std::unique_ptr<VtImage> scaled = ScaleToDisplay(*picture);
    if (!scaled) return "unscaled";
    std::optional<std::vector<uint8_t>> frame = PackFrame(*scaled);
    return frame ? testing::Digest(*frame) : "unpacked";
}

struct Row {
    std::string name;  // root/relative path
    std::string digest;
};

std::vector<Row> ReadTable() {
    std::vector<Row> rows;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        rows.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return rows;
}

std::filesystem::path PathOf(const std::string& name) {
    const size_t slash = name.find('/');
    return RootDir(name.substr(0, slash)) / name.substr(slash + 1);
}

// Every picture file under the roots, as table names, sorted.
std::vector<std::string> PictureNames() {
    std::vector<std::string> names;
    for (const char* root : {"fixtures", "samples", "corpus"}) {
        const std::filesystem::path dir = RootDir(root);
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            const std::string file = e.path().filename().string();
            const std::string ext = e.path().extension().string();
            if (ext == ".md" || ext == ".txt" || ext == ".html") continue;
            if (file.find("README") != std::string::npos ||
                file.find("LICENSE") != std::string::npos) {
                continue;
            }
            names.push_back(std::string(root) + "/" +
                            std::filesystem::relative(e.path(), dir).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ReelDigest : public ::testing::TestWithParam<Row> {};

TEST_P(ReelDigest, FrameIsUnchanged) {
    const Row& row = GetParam();
    if (row.name.rfind("corpus/", 0) == 0) {
        const size_t slash = row.name.find('/', 7);
        VT_NEEDS_CORPUS(row.name.substr(7, slash - 7));
    }
    const std::filesystem::path path = PathOf(row.name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(FrameDigest(path), row.digest) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReelDigest, ::testing::ValuesIn(ReadTable()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             std::string name;
                             for (char c : row.param.name) {
                                 const bool plain = (c >= 'a' && c <= 'z') ||
                                                    (c >= 'A' && c <= 'Z') ||
                                                    (c >= '0' && c <= '9');
                                 name += plain ? c : '_';
                             }
                             return name + "_" + std::to_string(row.index);
                         });

// A picture added to the fixtures or the corpus joins the table, so that its
// frame is guarded too.
TEST(ReelDigestTable, ListsEveryPictureFound) {
    std::map<std::string, std::string> table;
    for (const Row& row : ReadTable()) table[row.name] = row.digest;
    if (std::getenv("VT_WRITE_DIGESTS")) {
        std::ofstream out(kTable, std::ios::trunc);
        out << "# Frame digests of every kept picture: see ReelDigestTest.cpp.\n";
        for (const std::string& name : PictureNames()) {
            out << name << ' ' << FrameDigest(PathOf(name)) << '\n';
        }
        GTEST_SKIP() << "wrote " << kTable;
    }
    for (const std::string& name : PictureNames()) {
        EXPECT_TRUE(table.count(name)) << name << " is not in " << kTable;
    }
}

}  // namespace
}  // namespace vt
