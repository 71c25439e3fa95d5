// The command-line surface of vantoreel-cli, defined once: every option of
// every command with its spellings, its value and its description. The
// parser (getopt_long's table), the help text and the list that the bash
// completion and the manual page's check read (`vantoreel-cli
// --list-options`) are all made from these tables.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::cli {

enum class OptionId {
    kOutput,
    kJobs,
    kMaxMemory,
    kForce,
    kQuiet,
    kHelp,
    kFit,
    kBackground,
    kOrient,
    kDither,
    kFrames,
    kFrameRanges,
    kMaxFrames,
    kMaxFrameWork,
    kFps,
    kStart,
    kDuration,
    kDryRun,
    kStrict,
    kRecursive,
    kFilesFrom,
    kNull,
    kVersion,
};

// Where an option is listed in a command's help.
enum class OptionGroup {
    kGeneral,  // "Options of convert:"
    kPicture,  // "Picture options of convert:"
};

struct OptionSpec {
    OptionId id;
    char shortName;         // '\0' when the option has only its long name
    const char* longName;   // without the leading "--"
    const char* valueName;  // "REEL", "N", ...; nullptr when it takes no value
    // The words the value takes, separated by spaces, when they are a closed
    // set ("stretch contain cover"); nullptr when the value is open.
    const char* choices;
    // What completion offers for an open value: a few words ("1G 4G"), or a
    // kind of name: "@reel" (a reel file), "@file" (any file), "@jobs" (1 to
    // the number of cores).
    const char* suggestions;
    const char* help;  // the description, lines separated by '\n'
    OptionGroup group = OptionGroup::kGeneral;

    bool TakesValue() const { return valueName != nullptr; }
};

// The options of each command; Global() are those given instead of a
// command (--help, --version).
std::span<const OptionSpec> ConvertOptions();
std::span<const OptionSpec> ExtractOptions();
std::span<const OptionSpec> InfoOptions();
std::span<const OptionSpec> GlobalOptions();

// The options of a command by its name; empty for an unknown command.
std::span<const OptionSpec> OptionsOf(std::string_view command);

// The commands, in the order the help gives them.
std::span<const char* const> Commands();

// The help lines of the options of one group: "  -o, --output REEL  the
// reel file ...", descriptions aligned in one column.
std::string OptionHelp(std::span<const OptionSpec> options, OptionGroup group);

// "--name VALUE" or "-x, --name VALUE", as the help shows an option.
std::string OptionLabel(const OptionSpec& option);

// The option that getopt_long reports as code (a short name, or
// kLongOnlyCode + its place in the table); nullptr when none.
const OptionSpec* OptionByCode(std::span<const OptionSpec> options, int code);

// The option whose long name is name, or whose short name is name's only
// character; nullptr when none.
const OptionSpec* OptionByLongName(std::span<const OptionSpec> options, std::string_view name);
const OptionSpec* OptionByShortName(std::span<const OptionSpec> options, char name);

// getopt_long's view of a table: the long options (ending in a zero entry)
// and the short ones (after a leading ':', so that a missing value is told
// apart from an unknown option).
struct GetoptTable {
    std::vector<option> longOptions;
    std::string shortOptions;
};
GetoptTable MakeGetoptTable(std::span<const OptionSpec> options);

// One line per option of every command, tab-separated: COMMAND (or "-" for
// the options given instead of a command), SHORT (e.g. "-o", or empty),
// LONG ("--output"), VALUE-NAME (empty when none), CHOICES and SUGGESTIONS
// (as in OptionSpec, empty when none). Read by the bash completion and by
// the tests that check the completion and the manual page.
std::string OptionList();

}  // namespace vt::cli
