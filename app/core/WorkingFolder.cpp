/*
 * Decides whether the process's working folder may hold the logs and the capture. folderTrusted
 * resolves a path and walks from it up to "/". Every level must be a folder owned by root or the
 * effective user and not writable by group or others. A parent level with the sticky bit may be
 * writable by others. leaveUntrustedWorkingFolder applies this to "." and, when the test fails,
 * moves to a trusted executable folder, otherwise to "/".
 */
#include "app/core/WorkingFolder.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool ownerTrusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }
}  // namespace

bool folderTrusted(const std::string& folder, std::string* why) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) {
        if (why) *why = "'" + folder + "' cannot be resolved";
        return false;
    }
    std::string path = resolved;
    bool itself = true;
    for (;;) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (why) *why = "'" + path + "' is not a folder";
            return false;
        }
        if (!ownerTrusted(st.st_uid)) {
            if (why) *why = "'" + path + "' belongs to another account";
            return false;
        }
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // For example, /tmp with mode 1777 passes as a parent, but fails as the folder itself.
        if (othersWrite && (itself || !(st.st_mode & S_ISVTX))) {
            if (why) *why = "'" + path + "' can be written by other accounts";
            return false;
        }
        if (path == "/") return true;
        const size_t slash = path.rfind('/');
        // The walk goes "/home/a" to "/home" to "/"; a slash at index 0 means the parent is the
        // root.
        path = slash == 0 ? "/" : path.substr(0, slash);
        itself = false;
    }
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so only the returned length n is used.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

WorkingFolderChoice leaveUntrustedWorkingFolder() {
    WorkingFolderChoice choice;
    std::string why;
    if (!folderTrusted(".", &why)) {
        choice.trusted = false;
        choice.refused = why;
        const std::string own = executableFolder();
        choice.movedTo = !own.empty() && folderTrusted(own) ? own : "/";
        // When the chosen folder cannot be entered, "/" is recorded only if entering it succeeds.
        if (::chdir(choice.movedTo.c_str()) != 0 && ::chdir("/") == 0) choice.movedTo = "/";
    }
    // An untrusted folder is never writable, even after the move.
    choice.writable = choice.trusted && ::access(".", W_OK) == 0;
    return choice;
}
