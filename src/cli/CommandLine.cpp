/*
 * Holds constant tables of options, one per command plus one for options given without a command,
 * and derives the other forms of the command line from them. A caller picks a table by command
 * name or through its accessor and hands the resulting span to the help formatter, the lookups or
 * the getopt_long builder. The parser numbers long-only options by their position, so a code must
 * be looked up in the same table that the getopt table was built from. The tables are never
 * changed and no state is kept between calls, so calls may come in any order.
 */
#include "CommandLine.h"

#include <array>

namespace vt::cli {

namespace {

// getopt_long reports an option without a short name as this plus its
// place in the table.
constexpr int kLongOnlyCode = 256;

// The descriptions start in this column; a label longer than kLabelWidth - 1
// gets a line of its own.
constexpr size_t kLabelIndent = 2;
// Counts the gap after the label as well as the label: "-o, --output REEL" has 17 characters and
// gets 2 spaces, "--background RRGGBB" has 19 and moves its description to the next line.
constexpr size_t kLabelWidth = 19;

using G = OptionGroup;

// Entries are filled by position, in the order of OptionSpec's fields, and one that leaves out the
// last field falls into kGeneral. The order here is the order within each help group and in
// OptionList. The short name of "null" is the digit character '0', not '\0', which marks a
// long-only option.
const OptionSpec kConvert[] = {
    {OptionId::kOutput, 'o', "output", "REEL", nullptr, "@reel",
     "the reel file to write (required); a folder is refused"},
    {OptionId::kJobs, 'j', "jobs", "N", nullptr, "@jobs",
     "pictures decoded and scaled at once (default: the number\n"
     "of cores; at most 4 per core); the reel is the same for\n"
     "every N"},
    {OptionId::kMaxMemory, 'm', "max-memory", "SIZE", nullptr, "256M 512M 1G 2G 4G",
     "memory that the pictures being decoded may take together\n"
     "(default: a quarter of the physical memory); SIZE in bytes\n"
     "or with K, M, G (powers of 1024). A picture waits while\n"
     "the budget is taken; one that alone needs more fails"},
    {OptionId::kForce, 'f', "force", nullptr, nullptr, nullptr,
     "replace REEL even when it is read-only or another user's"},
    {OptionId::kQuiet, 'q', "quiet", nullptr, nullptr, nullptr,
     "no progress line on standard error"},
    {OptionId::kStrict, '\0', "strict", nullptr, nullptr, nullptr,
     "fail a damaged input like one that does not load: a\n"
     "picture that ends early or holds corrupt data, an\n"
     "animation that ends early, video frames that could not\n"
     "be decoded, a reel shorter or longer than its count.\n"
     "Its frames are not written; without --strict it gives\n"
     "what it can, with a warning (also with --dry-run)"},
    {OptionId::kRecursive, 'r', "recursive", nullptr, nullptr, nullptr,
     "read the folders within a folder given as PICTURE too\n"
     "(each folder once, links followed, at most 32 levels)"},
    {OptionId::kFilesFrom, '\0', "files-from", "LIST", nullptr, "@file",
     "also convert the files named in LIST, one a line, in\n"
     "its order (\"-\": standard input); empty lines are\n"
     "skipped, relative names are taken from the current\n"
     "folder, a folder stands for its pictures as PICTURE does\n"
     "and REEL@RANGES for a reel's frames"},
    {OptionId::kNull, '0', "null", nullptr, nullptr, nullptr,
     "names in a LIST end in a NUL byte, not a line end (as\n"
     "find -print0 writes them)"},
    {OptionId::kHelp, 'h', "help", nullptr, nullptr, nullptr, "show this help"},
    {OptionId::kFit, '\0', "fit", "MODE", "stretch contain cover", nullptr,
     "how a picture fills the 480 x 272 frame (default stretch):\n"
     "stretch  the whole picture scaled to 480 x 272, the\n"
     "         aspect not kept\n"
     "contain  the whole picture, aspect kept, centred on the\n"
     "         background: a w x h picture becomes W x H with\n"
     "         W = 480, H = round(480*h/w) when w*272 >= h*480,\n"
     "         else H = 272, W = round(272*w/h) (at least 1),\n"
     "         placed at ((480-W) div 2, (272-H) div 2)\n"
     "cover    the frame filled, aspect kept, the excess cut\n"
     "         off evenly: when w*272 > h*480 the middle\n"
     "         round(h*480/272) columns, from (w-cw) div 2,\n"
     "         else the middle round(w*272/480) rows, from\n"
     "         (h-ch) div 2; the cut part is then scaled\n"
     "(round: to the nearest whole number, halves up)",
     G::kPicture},
    {OptionId::kBackground, '\0', "background", "RRGGBB", nullptr, "000000 FFFFFF",
     "colour around a contained picture, in hex (default 000000)", G::kPicture},
    {OptionId::kOrient, '\0', "orient", nullptr, nullptr, nullptr,
     "turn and mirror a JPEG picture as its EXIF orientation\n"
     "says, before it is fitted; off by default (other formats\n"
     "carry no orientation; camera raw files are always turned)",
     G::kPicture},
    {OptionId::kDither, '\0', "dither", "MODE", "none ordered diffusion", nullptr,
     "how colours become 5-6-5 (default none):\n"
     "none       low bits dropped\n"
     "ordered    an 8 x 8 threshold pattern added first\n"
     "diffusion  Floyd-Steinberg error diffusion\n"
     "(exact definitions in docs/dithering.md)",
     G::kPicture},
    {OptionId::kFrames, '\0', "frames", "first|all", "first all", nullptr,
     "every frame of an animated GIF or MNG, each composed\n"
     "on its screen and fitted, in order (all), or only the\n"
     "first (default first)",
     G::kPicture},
    {OptionId::kMaxFrames, '\0', "max-frames", "N", nullptr, "1 10 100 1000 10000",
     "frames taken from one picture or video at most (default\n"
     "10000); a video gives its first N, with a warning",
     G::kPicture},
    {OptionId::kMaxFrameWork, '\0', "max-frame-work", "N", nullptr, "1G 4G 16G 64G",
     "screen pixels times frames taken from one animation at\n"
     "most (default 16G; K, M, G, T: powers of 1024): a large\n"
     "screen gives fewer frames, with a warning naming how\n"
     "many were taken",
     G::kPicture},
    {OptionId::kFps, '\0', "fps", "N", nullptr, "1 5 10 25 30",
     "take from a video the frame shown at each tick of N a\n"
     "second (N whole, decimal or a fraction such as\n"
     "30000/1001, at most 1000), not every frame: ticks at\n"
     "START + k/N seconds (k = 0, 1, ...) before the stretch's\n"
     "and the video's end, each the last frame that begins at\n"
     "or before it",
     G::kPicture},
    {OptionId::kStart, '\0', "start", "TIME", nullptr, "0 10 1:00",
     "take a video's frames from TIME on (seconds, M:SS or\n"
     "H:MM:SS, with up to 6 decimals); times count from the\n"
     "video's first frame",
     G::kPicture},
    {OptionId::kDuration, '\0', "duration", "TIME", nullptr, "1 10 1:00",
     "take a video's frames during TIME from the start only\n"
     "(a frame that begins before START + TIME)",
     G::kPicture},
    {OptionId::kDryRun, 'n', "dry-run", nullptr, nullptr, nullptr,
     "write nothing: print one line per picture, tab-separated:\n"
     "PICTURE, source=WxH (as stored), orientation=N (as\n"
     "applied; 1 for none), fit=MODE, crop=WxH+X+Y (the part\n"
     "scaled, after orientation), box=WxH+X+Y (where it goes\n"
     "in the frame), frames=N; or PICTURE and \"failed\".\n"
     "A folder or LIST first gets a line of its own: its\n"
     "name, \"folder\" or \"list\", files=N (the files it\n"
     "stands for, found without decoding them). A reel's\n"
     "line, from its header alone: REEL, \"reel\", count=N\n"
     "(its whole frames), selection=RANGES or \"all\",\n"
     "frames=N (the frames it gives).\n"
     "A video gives PICTURE, video=CONTAINER CODEC PIXELS and\n"
     "the same fields, then a line per frame taken, from its\n"
     "packets: PICTURE, frame=K, time=H:MM:SS.mmm (its tick,\n"
     "or its own time), video-frame=N (counted from 1).\n"
     "Exit status 0 when every picture loads, 1 when some\n"
     "do not, 3 when none does",
     G::kPicture},
};

// "frames" is spelled as in convert but has its own id, kFrameRanges, because its value is a list
// of ranges and not one of two words. Code that handles options by id can thus tell the two apart,
// while "force" shares kForce with convert and differs only in its description.
const OptionSpec kExtract[] = {
    {OptionId::kForce, 'f', "force", nullptr, nullptr, nullptr,
     "remove the frame files of an earlier, longer reel"},
    {OptionId::kFrameRanges, '\0', "frames", "RANGES", nullptr, nullptr,
     "write only these frames: items N or A-B separated by\n"
     "commas, counted from 1 (\"1-3,7\"); A- runs to the last\n"
     "frame, -B from the first. A range that starts past the\n"
     "last frame is refused, one that ends past it is cut\n"
     "there. File names are those of a full extract"},
    {OptionId::kHelp, 'h', "help", nullptr, nullptr, nullptr, "show this help"},
};

const OptionSpec kInfo[] = {
    {OptionId::kHelp, 'h', "help", nullptr, nullptr, nullptr, "show this help"},
};

const OptionSpec kGlobal[] = {
    {OptionId::kHelp, 'h', "help", nullptr, nullptr, nullptr, "show this help"},
    {OptionId::kVersion, '\0', "version", nullptr, nullptr, nullptr,
     "show the version, the copyright and the licence"},
};

// The order here is also the order of OptionList. A new command needs an entry here, with the
// array size raised, and a branch in OptionsOf; without that branch it would be listed with no
// options.
constexpr std::array<const char*, 3> kCommands = {"convert", "info", "extract"};

}  // namespace

// The span refers to the constant array itself and takes its length from it, so it stays valid for
// the whole run and follows the table when entries are added. The same holds for the three
// accessors below.
std::span<const OptionSpec> ConvertOptions() {
    return kConvert;
}
std::span<const OptionSpec> ExtractOptions() {
    return kExtract;
}
std::span<const OptionSpec> InfoOptions() {
    return kInfo;
}
std::span<const OptionSpec> GlobalOptions() {
    return kGlobal;
}

// The match is exact and case-sensitive. The options given without a command are not reachable
// here, not even by the "-" that OptionList prints for them; GlobalOptions gives those.
std::span<const OptionSpec> OptionsOf(std::string_view command) {
    if (command == "convert") return kConvert;
    if (command == "info") return kInfo;
    if (command == "extract") return kExtract;
    return {};
}

std::span<const char* const> Commands() {
    return kCommands;
}

std::string OptionLabel(const OptionSpec& option) {
    std::string label;
    // The std::string around "-" matters: a literal plus a char would move the pointer instead of
    // joining text.
    if (option.shortName != '\0') label += std::string("-") + option.shortName + ", ";
    label += std::string("--") + option.longName;
    if (option.TakesValue()) label += std::string(" ") + option.valueName;
    return label;
}

// Walks the table once and keeps its order, so the two groups may be mixed in a table and still
// come out as separate blocks, one per call.
std::string OptionHelp(std::span<const OptionSpec> options, OptionGroup group) {
    // 2 + 19 = 21 spaces, the column where descriptions start, used for continuation lines and
    // after a label that is too long.
    const std::string indent(kLabelIndent + kLabelWidth, ' ');
    std::string text;
    for (const OptionSpec& option : options) {
        if (option.group != group) continue;
        const std::string label = OptionLabel(option);
        text += std::string(kLabelIndent, ' ') + label;
        // At least one space is left here: a label of 18 characters, such as "--max-frame-work N",
        // gets exactly one. From 19 on there would be none, hence the line break.
        if (label.size() < kLabelWidth) {
            text += std::string(kLabelWidth - label.size(), ' ');
        } else {
            text += "\n" + indent;
        }
        const std::string_view help = option.help;
        size_t start = 0;
        // Every piece ends in a line break, the last one too, but the indent is added only when
        // another piece follows. "a\nb" gives "a", a break, 21 spaces, "b" and a break, so the
        // next label starts at the left edge.
        for (;;) {
            const size_t end = help.find('\n', start);
            text += help.substr(start, end == std::string_view::npos ? end : end - start);
            text += "\n";
            if (end == std::string_view::npos) break;
            text += indent;
            start = end + 1;
        }
    }
    return text;
}

// Undoes the numbering of MakeGetoptTable, so both must use the same rule and the same table: 257
// is "frames" in kExtract but "version" in kGlobal. getopt_long's '?' and ':' for errors and -1
// for the end match no entry and give nullptr.
const OptionSpec* OptionByCode(std::span<const OptionSpec> options, int code) {
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionSpec& o = options[i];
        // Short names lie in 0 to 255 and positions start at 256, so the two kinds of code cannot
        // meet.
        if (o.shortName != '\0' ? code == static_cast<unsigned char>(o.shortName)
                                : code == kLongOnlyCode + static_cast<int>(i)) {
            return &o;
        }
    }
    return nullptr;
}

// Takes the full name without dashes; unlike getopt_long it accepts no abbreviations.
const OptionSpec* OptionByLongName(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& o : options) {
        if (name == o.longName) return &o;
    }
    return nullptr;
}

const OptionSpec* OptionByShortName(std::span<const OptionSpec> options, char name) {
    for (const OptionSpec& o : options) {
        // Without the first test, a name of '\0' would match the first long-only option.
        if (o.shortName != '\0' && o.shortName == name) return &o;
    }
    return nullptr;
}

// The entries point at the names in the option table instead of copying them, so those names must
// outlive the result; the constant tables here do. For kConvert the short string becomes
// ":o:j:m:fqr0hn".
GetoptTable MakeGetoptTable(std::span<const OptionSpec> options) {
    GetoptTable table;
    table.shortOptions.push_back(':');  // a missing value is reported as ':'
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionSpec& o = options[i];
        // The unsigned char keeps the code below 256 whatever the sign of char. "strict", at
        // position 5 of kConvert, gets 256 + 5 = 261.
        const int code = o.shortName != '\0' ? static_cast<unsigned char>(o.shortName)
                                             : kLongOnlyCode + static_cast<int>(i);
        // The null flag pointer makes getopt_long return the code instead of storing it in a
        // variable.
        table.longOptions.push_back(
            {o.longName, o.TakesValue() ? required_argument : no_argument, nullptr, code});
        if (o.shortName != '\0') {
            table.shortOptions += o.shortName;
            if (o.TakesValue()) table.shortOptions += ':';
        }
    }
    // getopt_long is given no length and stops at the entry whose name is null.
    table.longOptions.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// Each line has exactly five tabs even when fields are empty, so a reader can split by position:
// "quiet" of convert ends in three tabs with nothing between or after them.
std::string OptionList() {
    std::string text;
    const auto list = [&text](const char* command, std::span<const OptionSpec> options) {
        for (const OptionSpec& o : options) {
            text += command;
            text += '\t';
            if (o.shortName != '\0') text += std::string("-") + o.shortName;
            text += std::string("\t--") + o.longName + "\t";
            if (o.TakesValue()) text += o.valueName;
            text += '\t';
            // These fields may be null, and appending a null pointer to a string is undefined,
            // hence the tests.
            if (o.choices) text += o.choices;
            text += '\t';
            if (o.suggestions) text += o.suggestions;
            text += '\n';
        }
    };
    list("-", kGlobal);
    for (const char* command : kCommands) list(command, OptionsOf(command));
    return text;
}

}  // namespace vt::cli
