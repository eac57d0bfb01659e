// The command text that the suite's switch readers work on, built from argv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kyr {

// An argument that is a group of switches (/L3, /S/Q) rather than a path:
// it starts with '/', does not exist, and its parent is "/" or does not
// exist.
bool IsSwitchGroup(const std::string &arg);

// The command text of argv[1..argc): paths and words in double quotes,
// switch groups as they are, except that a switch value holding a blank is
// quoted again (the shell took the user's quotes away). "--kyr-cmd TEXT"
// (how the suite's programs start each other) gives TEXT itself.
std::string CommandText(int argc, const char *const *argv);

// The arguments that hand text to another program of the suite.
std::vector<std::string> CommandArguments(std::string_view text);

}  // namespace kyr
