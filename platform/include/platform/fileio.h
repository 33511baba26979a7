// Replacing a file whole, so that a crash or a concurrent reader never sees
// a torn file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Writes data to a temp file beside path, flushes it to disk and renames it
// over path. An existing file keeps its mode (and owner, when privileged); a
// new one gets the mode the umask gives. False with errno set when any step
// failed; path is then untouched (not even created).
bool SaveFileAtomically(const std::string& path, std::string_view data);

// Whether SaveFileAtomically(path, `bytes` bytes) can be expected to
// succeed, for an answer given before the write: the folder is there and
// writable, no folder or link stands under the name, and the file system
// has room and a free inode for the temp file. False with errno set
// (ENOENT, ENOTDIR, EACCES, EISDIR, ENOSPC, ...) otherwise.
bool SaveLooksPossible(const std::string& path, uint64_t bytes);

// The temp files above are named this prefix plus six characters.
inline constexpr char kSaveTempPrefix[] = ".svsave-";
// Removes the temp files a killed save left in a folder; the number removed.
// Only for folders no other running program saves into.
size_t RemoveStaleSaveTemps(const std::string& folder);

// Files in a folder held open: every name is one component opened relative
// to the folder's descriptor and never through a link, so a folder swapped
// for a link after it was checked cannot send a write elsewhere.

// Opens a folder for the calls below (close-on-exec); -1 with errno set.
int OpenFolder(const std::string& path);
// The path the kernel has for an open descriptor (links resolved); empty
// when unknown or when the folder has been removed.
std::string DescriptorPath(int fd);
// A path that names the open file or folder itself, for calls that take a
// path: nothing in it is looked up again by name.
std::string DescriptorAlias(int fd);
// openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, mode) for a safe
// name (one component, not "." or ".."); -1 with errno set otherwise.
int OpenInFolder(int folder, const std::string& name, int flags, unsigned mode = 0644);
// SaveFileAtomically for a safe name in an open folder.
bool SaveFileAtomicallyAt(int folder, const std::string& name, std::string_view data);

}  // namespace platform
