// Text from outside (file names, decoder messages) made safe to print: a name
// may hold escape sequences that would clear or recolour the terminal.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// Control characters (C0, DEL, and C1 in UTF-8) and bytes that are not UTF-8
// become visible escapes: \e, \n, \t, \r, \xHH. Everything else is kept.
std::string TerminalSafe(std::string_view text);

}  // namespace vt
