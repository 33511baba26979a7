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

void RemoveRuntimeFolder() {
    std::lock_guard<std::mutex> lock(g_runtimeFolderMutex);
    // A forked child that exits leaves its parent's folder alone.
    if (g_folder.empty() || getpid() != g_owner) return;
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
    g_folder.clear();
}

}  // namespace

std::string EnsureRuntimeFolder() {
    const char* given = getenv("XDG_RUNTIME_DIR");
    const char* parents = getenv(kOwnRuntimeVar);
    if (given && given[0] == '/' && !(parents && std::string_view(parents) == given)) return given;
    std::lock_guard<std::mutex> lock(g_runtimeFolderMutex);
    if (!g_folder.empty() && getpid() == g_owner) return g_folder;
    std::string name = program_invocation_short_name;
    if (!IsSafeName(name)) name = "program";
    std::string roots[2];
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') roots[0] = tmp;
    roots[1] = "/tmp";
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        std::string made = JoinPath(root, name + "-runtime.XXXXXX");
        if (!::mkdtemp(made.data())) continue;  // mode 0700, this user's
        g_folder = made;
        g_owner = getpid();
        setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
        setenv(kOwnRuntimeVar, made.c_str(), 1);
        static bool registered = false;
        if (!registered) {
            registered = true;
            atexit(RemoveRuntimeFolder);
        }
        return g_folder;
    }
    return given ? given : "";
}

}  // namespace platform
