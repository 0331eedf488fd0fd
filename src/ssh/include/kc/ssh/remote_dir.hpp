#pragma once
// Entering a folder on the server. Every remote `cd` is built here, so that none of them can be turned
// elsewhere by the account's CDPATH, by a folder literally named "~", or by a name that reads as an option.
#include <string>
#include <string_view>

namespace kc::ssh {

// Whether `dir` names the login's home folder: "~", "~/" (any number of slashes) or blank.
bool is_home_dir(std::string_view dir);

// One shell command that enters `dir` and fails when it cannot (its own messages on stderr). The home folder
// is a plain `cd`, which goes to $HOME; "~/x" and a relative "x" are entered from there as "./x"; an absolute
// path as it is. CDPATH is cleared for each `cd`.
std::string cd_command(std::string_view dir);

} // namespace kc::ssh
