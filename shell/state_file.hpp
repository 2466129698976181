#pragma once
// The state file: which installed update folder, if any, holds the web files.
#include <cstdint>
#include <filesystem>
#include <string>

#include "shell_paths.hpp"

namespace torvane {

// The installed web files, as the state file records them. The update reads and writes the same record.
struct ShellState {
    std::int64_t Version = 0; // version number of the installed web files
    std::string Dir;          // full path (UTF-8) of the folder that holds them
};

// Version 0 and no folder when the file is missing, unreadable or malformed.
ShellState loadState(const ShellPaths& paths);
// Creates the data folder if needed and replaces the file; failures are dropped, leaving the old file.
void saveState(const ShellPaths& paths, const ShellState& state);

// The file's exact text: {"version":N,"dir":"..."}.
std::string stateText(const ShellState& state);
ShellState parseStateText(std::string_view text);

} // namespace torvane
