// Paths and names that come from outside (wire, text commands, ini values),
// the program's base folder and a private temp folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The part after the last '\' or '/'.
std::string_view LastComponent(std::string_view path);
// A name that stays inside a folder: not empty, not "." or "..", no separator, no NUL.
bool IsSafeName(std::string_view name);
// The last component of path when it is a safe name.
std::optional<std::string> SafeFileName(std::string_view path);
// base + "/" + name for a safe name; nullopt otherwise.
std::optional<std::string> JoinSafe(const std::string& base, std::string_view name);
// Joins without checks (both parts come from the program itself).
std::string JoinPath(const std::string& base, const std::string& rest);

// Folder of the running executable.
std::string ProgramFolder();
// The program folder when writable, else $XDG_DATA_HOME/<appName> (or
// ~/.local/share/<appName>); an override (--base-dir) wins. The folder is
// created when missing.
std::string ResolveBaseFolder(const std::string& appName, const std::string& overrideDir = {});
// Sets and reads the process's base folder (set once at start-up).
void SetBaseFolder(const std::string& dir);
const std::string& BaseFolder();

// The process's private temp folder (mode 0700), created on first use and
// removed with all it holds when the process exits (RemovePrivateTempFolder
// for an end that skips the exit handlers). Empty after that removal.
std::string PrivateTempFolder();
// Removes the private temp folder and what it holds, at the end of the process.
void RemovePrivateTempFolder();
// Removes the temp folders of this program and user, beside its own, whose
// processes are gone (a crash or a kill left them); folders of live
// processes stay. The number removed.
int RemoveStaleTempFolders();
// A new unique, empty file in the private temp folder ending in suffix.
std::string CreateTempFile(const std::string& suffix = {});

bool MakeDirs(const std::string& dir);
bool FileExists(const std::string& path);

// Where no login session gave the process a runtime folder
// (XDG_RUNTIME_DIR unset or not absolute, as for root started by hand or
// from a service), makes a private one (mode 0700) in the temp folder, sets
// XDG_RUNTIME_DIR to it and removes it at exit. A folder that a parent
// program made this way is not taken over: it goes when that parent ends.
// Call first thing in main, before any thread and before Qt. Returns the
// runtime folder in force. The folder is held locked while its process
// lives, as the private temp folder is.
std::string EnsureRuntimeFolder();
// Removes the runtime folder EnsureRuntimeFolder made, for an end that
// skips the exit handlers; nothing when the process was given one.
void RemoveOwnRuntimeFolder();
// Removes the runtime folders this program and user made, beside its own,
// whose processes are gone (a crash or a kill left them); nothing when this
// process was given one. The number removed.
int RemoveStaleRuntimeFolders();

// A regular file (after links): not a folder, device, FIFO or socket.
bool RegularFileExists(const std::string& path);

namespace detail {
// A new folder (mode 0700) under root named prefix and six letters or
// digits, locked (flock, held by lockFd, which is replaced) before it takes
// its name, so a folder found under such a name is never one whose process
// has yet to lock it. Empty when none could be made.
std::string MakeLockedFolder(const std::string& root, const std::string& prefix, int& lockFd);
// RemoveStaleTempFolders in one root, for folders named prefix and six
// letters or digits; `own` is left alone.
int RemoveStaleTempFoldersIn(const std::string& root, const std::string& prefix, const std::string& own);
// ResolveBaseFolder with the program folder given, so the fallback can be tested.
std::string ResolveBaseFolderFrom(const std::string& programFolder, const std::string& appName,
                                  const std::string& overrideDir);
}  // namespace detail

}  // namespace platform
