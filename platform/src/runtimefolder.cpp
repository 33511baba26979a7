#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/paths.h"

namespace platform {
namespace {

// Names the runtime folder a process made for itself, so that a program it
// starts (the display server's restart) makes its own rather than using one
// that goes away with its parent.
constexpr const char* kOwnRuntimeVar = "SV_PRIVATE_RUNTIME_DIR";

std::mutex g_runtimeFolderMutex;
std::string g_folder;
pid_t g_owner = 0;
// The folder is held locked while its process lives (see MakeLockedFolder).
int g_lockFd = -1;

std::string RuntimeFolderPrefix() {
    std::string name = program_invocation_short_name;
    if (!IsSafeName(name)) name = "program";
    return name + "-runtime.";
}

void RemoveRuntimeFolderAtExit() {
    // A forked child that exits leaves its parent's folder alone.
    if (getpid() == g_owner) RemoveOwnRuntimeFolder();
}

}  // namespace

std::string EnsureRuntimeFolder() {
    const char* given = getenv("XDG_RUNTIME_DIR");
    const char* parents = getenv(kOwnRuntimeVar);
    if (given && given[0] == '/' && !(parents && std::string_view(parents) == given)) return given;
    std::lock_guard<std::mutex> lock(g_runtimeFolderMutex);
    if (!g_folder.empty() && getpid() == g_owner) return g_folder;
    std::string roots[2];
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') roots[0] = tmp;
    roots[1] = "/tmp";
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        const std::string made = detail::MakeLockedFolder(root, RuntimeFolderPrefix(), g_lockFd);
        if (made.empty()) continue;
        g_folder = made;
        g_owner = getpid();
        setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
        setenv(kOwnRuntimeVar, made.c_str(), 1);
        static bool registered = false;
        if (!registered) {
            registered = true;
            atexit(RemoveRuntimeFolderAtExit);
        }
        return g_folder;
    }
    return given ? given : "";
}

void RemoveOwnRuntimeFolder() {
    std::lock_guard<std::mutex> lock(g_runtimeFolderMutex);
    if (g_folder.empty() || getpid() != g_owner) return;
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
    g_folder.clear();
}

int RemoveStaleRuntimeFolders() {
    std::string own;
    {
        std::lock_guard<std::mutex> lock(g_runtimeFolderMutex);
        if (g_folder.empty() || getpid() != g_owner) return 0;
        own = g_folder;
    }
    // Looked for where this process made its own, as the temp folders are.
    const std::string root = std::filesystem::path(own).parent_path().string();
    return detail::RemoveStaleTempFoldersIn(root, RuntimeFolderPrefix(), own);
}

}  // namespace platform
