// What a file the CLI writes may replace. An output, a contact sheet or a saved settings record
// goes to its destination by a rename, which replaces whatever is under that name: a device
// would become a regular file, an input of the run would be lost. These checks refuse such a
// destination before anything is written, and again just before the rename.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/exit_codes.hpp"

namespace orvane::cli {

// One file a run reads: what it is ("the --from clip") and where it is.
struct InputFile {
    std::string what;
    std::filesystem::path path;
};

// True when a and b name the same file: the same device and inode when both exist, else the
// same absolute path once links, "." and ".." are resolved.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// True when `path` lies inside `folder`, at any depth (by their resolved absolute paths).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder);
// True for the names of a folder output's frames: "frame-" digits ".png".
bool isFrameName(const std::string& fileName);

// A file written to `path` (`option` says which: "--out", "--sheet", "--save") may replace only
// a regular file that is none of `inputs`; a missing one is fine. Throws CliError(code)
// "cannot write <path> (<option>): it is <what it is>; nothing was written".
void checkFileTarget(const std::string& option, const std::string& path, const std::vector<InputFile>& inputs,
                     ExitCode code);
// A folder of frames written to `path` replaces the folder there as a whole: it must be missing
// or an output folder, one holding nothing but regular files named as frames, sheet.png (or
// contact-sheet.png, the name earlier renders gave it) and `sheetName` (the name of a sheet
// written into it, or empty), and none of `inputs` may be inside it. Throws CliError(kExitOutput) as checkFileTarget.
void checkFolderTarget(const std::string& option, const std::string& path, const std::vector<InputFile>& inputs,
                       const std::string& sheetName);

}  // namespace orvane::cli
