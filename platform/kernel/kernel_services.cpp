// Handles, named mutexes, files and folders, and processes.
#include "platform/kernel.h"
#include "platform/kernel_handles.h"
#include "platform/regular_file.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, which a child gets when CreateProcessA is passed no block.
extern char** environ;

namespace tarvelo_platform {

namespace {
// Allocated once and never freed, so the lock stays usable even while other static objects are
// being destroyed at exit.
std::mutex& handleLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// A HANDLE is the object's own address; it is valid only while it is in this set, which is how
// stale or foreign pointers are told apart.
std::set<KernelObject*>& liveHandles() {
    static std::set<KernelObject*>* s = new std::set<KernelObject*>();
    return *s;
}
}  // namespace

// The set takes ownership: the object is deleted only by CloseHandle.
HANDLE registerHandle(KernelObject* object) {
    std::lock_guard<std::mutex> lock(handleLock());
    liveHandles().insert(object);
    return object;
}

KernelObject* lookupHandle(HANDLE handle, KernelObject::Kind kind) {
    std::lock_guard<std::mutex> lock(handleLock());
    auto* object = static_cast<KernelObject*>(handle);
    // Membership is checked under the lock before the object is read, so a closed handle is
    // rejected rather than dereferenced; Any accepts every kind.
    if (!handle || !liveHandles().count(object) || (kind != KernelObject::Any && object->kind != kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Unlisted errno values become ERROR_INVALID_PARAMETER; several refusals, ENOTEMPTY among them,
// all read as ERROR_ACCESS_DENIED.
DWORD errorFromErrno(int e) {
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

namespace {
std::mutex& desktopProcessLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// Maps the pid of each child started on a desktop other than "Default" to that desktop's name; an
// entry is removed when the child is reaped.
std::map<int, std::string>& desktopProcesses() {
    static auto* m = new std::map<int, std::string>();
    return *m;
}
}  // namespace

void noteDesktopProcess(const std::string& desktop, int pid) {
    std::lock_guard<std::mutex> lock(desktopProcessLock());
    desktopProcesses()[pid] = desktop;
}

void forgetDesktopProcess(int pid) {
    std::lock_guard<std::mutex> lock(desktopProcessLock());
    desktopProcesses().erase(pid);
}

// True only when the pid was recorded under exactly this desktop name.
bool isDesktopProcess(const std::string& desktop, int pid) {
    std::lock_guard<std::mutex> lock(desktopProcessLock());
    auto it = desktopProcesses().find(pid);
    return it != desktopProcesses().end() && it->second == desktop;
}

// A null path gives an empty string; backslashes become slashes, e.g. "a\\b.txt" becomes
// "a/b.txt", and nothing else is changed.
std::string posixPath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

namespace {

struct MutexObject : KernelObject {
    int lockFd = -1;  // the held lock of the name; -1 for a handle to a name held elsewhere
    DWORD owner = 0;  // thread id, 0 when not owned
    MutexObject() : KernelObject(Mutex) {}
    // Closing the descriptor releases the flock, which frees the name for other processes.
    ~MutexObject() override {
        if (lockFd >= 0) ::close(lockFd);
    }
};

// A folder of our own for the names: it must be ours and closed to everyone else, or another
// account could hold our names (an abstract socket name, even one carrying our uid, can be bound by
// anyone). Opened without following links.
enum class FolderState { Ours, Missing, NotOurs };
FolderState openPrivateFolder(const std::string& path, int& fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only ENOENT counts as Missing; any other failure, a symbolic link refused by O_NOFOLLOW
    // included, counts as NotOurs.
    if (fd < 0) return errno == ENOENT ? FolderState::Missing : FolderState::NotOurs;
    struct stat st;
    // fstat checks the very object that was opened, not a path that could change meanwhile; any
    // group or other bit fails, so 0755 is refused and 0700 passes.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        fd = -1;
        return FolderState::NotOurs;
    }
    return FolderState::Ours;
}

// Where another account can create a folder first (/tmp), the name is followed by "-1", "-2", ...
// up to this many in all; a folder of ours already there comes before a new one, so that every
// process of the account agrees on the one in use whatever another account plants or removes later.
constexpr int kFolderTries = 16;

// numbered("x", 0) is "x" and numbered("x", 2) is "x-2".
std::string numbered(const std::string& first, int n) { return n ? first + "-" + std::to_string(n) : first; }

void tellPassedOver(const std::string& path) {
    static std::atomic<bool> told{false};
    // The atomic exchange lets only the first caller in the process print, even when threads race.
    if (!told.exchange(true))
        std::fprintf(stderr, "platform: the names folder %s is not this account's own, passed over\n", path.c_str());
}

// The account's folder among the numbered names of one place; -1 when each is another's.
int privateFolderAt(const std::string& first, std::string* path) {
    int fd = -1;
    // The first pass only opens, so an existing folder of ours with the lowest number is chosen
    // before anything new is created.
    for (int n = 0; n < kFolderTries; ++n) {
        if (openPrivateFolder(numbered(first, n), fd) == FolderState::Ours) {
            if (path) *path = numbered(first, n);
            return fd;
        }
    }
    // The second pass creates in order; EEXIST is accepted because the name may already be ours or
    // may belong to another account, which is then passed over.
    for (int n = 0; n < kFolderTries; ++n) {
        const std::string candidate = numbered(first, n);
        // Any mkdir failure other than EEXIST ends the search at this place with -1.
        if (::mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        if (openPrivateFolder(candidate, fd) == FolderState::Ours) {
            if (path) *path = candidate;
            return fd;
        }
        // E.g. when /tmp/tarvelo-mutex-1000 belongs to another account, the search goes on with
        // /tmp/tarvelo-mutex-1000-1.
        tellPassedOver(candidate);
    }
    return -1;
}

// $XDG_RUNTIME_DIR/tarvelo-mutex, else ~/.cache/tarvelo-mutex of the passwd entry (not $HOME, so
// every process of the account agrees), else /tmp/tarvelo-mutex-UID; each numbered as above. A place
// is made only once those before it failed: the home is not written to while the runtime folder
// serves.
int namesFolder(std::string* path = nullptr) {
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run) {
        int fd = -1;
        // The runtime folder is used only when it is itself ours and closed to others; its
        // descriptor is only for that check.
        if (openPrivateFolder(run, fd) == FolderState::Ours) {
            ::close(fd);
            const int names = privateFolderAt(std::string(run) + "/tarvelo-mutex", path);
            if (names >= 0) return names;
        }
    }
    // Scratch space for the strings of the passwd entry; if it is too small the call fails and the
    // home is skipped.
    std::vector<char> scratch(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        std::string cache = std::string(found->pw_dir) + "/.cache";
        struct stat st;
        // The home must belong to the effective user; .cache is made with 0700 when absent.
        if (::stat(found->pw_dir, &st) == 0 && st.st_uid == ::geteuid() &&
            (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST)) {
            const int names = privateFolderAt(cache + "/tarvelo-mutex", path);
            if (names >= 0) return names;
        }
    }
    // The uid in the name keeps accounts apart in the shared /tmp; -1 when all of its numbered
    // names belong to others.
    return privateFolderAt("/tmp/tarvelo-mutex-" + std::to_string(::geteuid()), path);
}

// "Global\X" (one per account on the machine) and "Local\X" or "X" (the same for a single
// session per account) are two file names in the folder; other characters than letters, digits,
// '_', '-' and '.' are escaped.
bool lockFileName(const char* name, std::string& file) {
    std::string n = name;
    std::string scope = "Local.";
    // "Global\\" is 7 characters and "Local\\" 6; the prefix is dropped and the scope goes first,
    // so "Local\\a" and "a" both become "Local.a".
    if (n.compare(0, 7, "Global\\") == 0) {
        scope = "Global.";
        n = n.substr(7);
    } else if (n.compare(0, 6, "Local\\") == 0) {
        n = n.substr(6);
    }
    file = scope;
    for (unsigned char c : n) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            file += char(c);
        } else {
            char escaped[4];
            // Each escaped byte takes the three characters "%XX", e.g. a space becomes "%20"; the
            // buffer of 4 leaves room for the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    // Names longer than 255 bytes are refused, not cut short, so two long names cannot share one
    // file.
    return file.size() <= 255;
}

}  // namespace

// The path of the account's names folder, made if need be; empty when no place could be used.
std::string privateRuntimeFolder() {
    std::string path;
    const int fd = namesFolder(&path);
    if (fd < 0) return "";
    ::close(fd);
    return path;
}

// ---- Processes ----

// The exit code of a child that someone else reaped (a SIGCHLD handler of a toolkit).
constexpr DWORD kLostExitCode = 0xFFFFFFFFu;

// Shared by the process and thread handles of one child; handles counts the live ProcessObjects,
// and every field is read and written under lock.
struct ProcessState {
    std::mutex lock;
    pid_t pid = 0;
    int pidfd = -1;
    bool reaped = false;
    bool terminated = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD terminateCode = 0;
    int handles = 0;

    // Reaps the child when it has ended; called with lock held.
    void poll(bool block) {
        // Once the child is reaped its pid may belong to another process, so waitpid is never
        // called for it again.
        if (reaped) return;
        int status = 0;
        pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) {
            reaped = true;
            forgetDesktopProcess(int(pid));
            // A code given to TerminateProcess wins over the status; death by a signal reads as
            // 128 plus the signal, e.g. SIGSEGV (11) gives 139.
            if (terminated)
                exitCode = terminateCode;
            else if (WIFEXITED(status))
                exitCode = DWORD(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                exitCode = DWORD(128 + WTERMSIG(status));
        } else if (r < 0 && errno == ECHILD) {
            // Someone else reaped it; the exit code is lost, and must never read as a success.
            reaped = true;
            forgetDesktopProcess(int(pid));
            exitCode = terminated ? terminateCode : kLostExitCode;
        }
    }
};

struct ProcessObject : KernelObject {
    std::shared_ptr<ProcessState> state;
    explicit ProcessObject(std::shared_ptr<ProcessState> s) : KernelObject(Process), state(std::move(s)) {
        std::lock_guard<std::mutex> lock(state->lock);
        ++state->handles;
    }
    ~ProcessObject() override {
        std::lock_guard<std::mutex> lock(state->lock);
        // When the last handle goes, a final non-blocking poll reaps the child if it has already
        // ended, and the process descriptor is closed.
        if (--state->handles == 0) {
            state->poll(false);
            if (state->pidfd >= 0) ::close(state->pidfd);
            state->pidfd = -1;
        }
    }
};

namespace {

// Windows command-line rules: backslashes are literal unless they come before a quote; 2n of them
// before a quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote. E.g.
// a\\\"b c yields a\"b and c.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool inQuotes = false, have = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                } else {
                    inQuotes = !inQuotes;
                }
                have = true;
            } else {
                cur.append(n, '\\');
                // Steps back so that the loop's ++i lands on the character after the backslashes.
                --i;
                have = true;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            // have marks that an argument was started, so "" yields an empty argument while runs
            // of blanks yield none.
            if (have) args.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) args.push_back(cur);
    return args;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    // stat follows links; the target must be a regular file that this process may execute.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The name without a case-insensitive ".exe"; empty when there is no such suffix or the name is
// only ".exe".
std::string withoutExe(const std::string& name) {
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        return name.substr(0, name.size() - 4);
    return "";
}

std::string findProgram(const std::string& name) {
    std::vector<std::string> names{name};
    std::string bare = withoutExe(name);
    if (!bare.empty()) names.push_back(bare);
    // A name with a slash is tried only as given, with and without .exe.
    if (name.find('/') != std::string::npos) {
        for (auto& n : names)
            if (isExecutableFile(n)) return n;
        return "";
    }
    // Otherwise the folders searched are the running program's folder, the current folder, then
    // each PATH entry; in each folder "tool.exe" is tried before "tool".
    std::vector<std::string> dirs;
    char self[PATH_MAX];
    // readlink writes no terminator, so only the returned length is used.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string exe(self, size_t(n));
        dirs.push_back(exe.substr(0, exe.rfind('/')));
    }
    dirs.push_back(".");
    if (const char* path = getenv("PATH")) {
        std::string p = path;
        size_t start = 0;
        // The <= test gives a trailing colon a last, empty entry, which, like any empty entry,
        // means ".".
        while (start <= p.size()) {
            size_t end = p.find(':', start);
            if (end == std::string::npos) end = p.size();
            dirs.push_back(end > start ? p.substr(start, end - start) : ".");
            start = end + 1;
        }
    }
    for (auto& d : dirs)
        for (auto& nm : names)
            if (isExecutableFile(d + "/" + nm)) return d + "/" + nm;
    return "";
}

}  // namespace

}  // namespace tarvelo_platform

using namespace tarvelo_platform;

extern "C" {

// An unnamed mutex lives only in this process; a named one is an exclusive flock on a file of the
// names folder, which the first process to open it holds.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    auto* mutex = new MutexObject();
    DWORD lastError = ERROR_SUCCESS;
    if (name && *name) {
        std::string file;
        if (!lockFileName(name, file)) {
            delete mutex;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        int folder = namesFolder();
        if (folder < 0) {
            delete mutex;
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // O_NOFOLLOW refuses a symbolic link planted in place of the lock file.
        int fd = ::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // errno is saved before close can change it.
        int e = errno;
        ::close(folder);
        if (fd < 0) {
            delete mutex;
            SetLastError(errorFromErrno(e));
            return nullptr;
        }
        // The kernel drops the lock with the last descriptor, so a crashed holder leaves no name.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            mutex->lockFd = fd;
        } else {
            e = errno;
            ::close(fd);
            // Any flock failure other than the lock being held elsewhere fails the call.
            if (e != EWOULDBLOCK) {
                delete mutex;
                SetLastError(errorFromErrno(e));
                return nullptr;
            }
            // The name is held elsewhere: a handle to the existing mutex, never owned by us.
            lastError = ERROR_ALREADY_EXISTS;
            initialOwner = FALSE;
        }
    }
    // The owner is only recorded, for the check in ReleaseMutex; nothing here waits.
    if (initialOwner) mutex->owner = GetCurrentThreadId();
    HANDLE h = registerHandle(mutex);
    // Set on success too, so callers read ERROR_SUCCESS or ERROR_ALREADY_EXISTS.
    SetLastError(lastError);
    return h;
}

BOOL ReleaseMutex(HANDLE handle) {
    auto* mutex = static_cast<MutexObject*>(lookupHandle(handle, KernelObject::Mutex));
    if (!mutex) return FALSE;
    std::lock_guard<std::mutex> lock(handleLock());
    // Only the recorded thread may release; releasing clears the owner but keeps the flock, so the
    // name stays held until CloseHandle.
    if (mutex->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    mutex->owner = 0;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object;
    {
        std::lock_guard<std::mutex> lock(handleLock());
        object = static_cast<KernelObject*>(handle);
        // Erasing under the lock makes concurrent lookups fail at once, and a second close of the
        // same handle fails with ERROR_INVALID_HANDLE.
        if (!handle || !liveHandles().erase(object)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // The destructor runs outside the lock: a mutex closes its lock file and a process handle
    // lowers the shared handle count.
    delete object;
    return TRUE;
}

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
    if (!existing || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = posixPath(existing), to = posixPath(target);
    // Only a regular file is copied, opened without waiting: a FIFO in its place would hold the
    // caller for as long as nobody writes to it.
    const tarvelo_platform::RegularFile in(from);
    if (!in.isOpen()) {
        // missing separates an absent source from one that could not be opened or is not a regular
        // file.
        SetLastError(in.missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // An early check only; a target created after it is caught by commit below.
    if (failIfExists && ::access(to.c_str(), F_OK) == 0) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    // Written beside the target and put in place whole, so a reader never sees half a copy.
    tarvelo_platform::ReplacementFile out(to);
    // Execute bits are dropped: a source of mode 0755 gives a copy of 0644.
    out.setMode(in.mode & 0666);
    char buffer[65536];
    for (off_t at = 0; out.isOpen() && out.error == 0;) {
        const ssize_t n = ::pread(in.descriptor(), buffer, sizeof buffer, at);
        // An interrupted read is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            break;
        }
        if (n == 0) break;
        out.write(buffer, size_t(n));
        at += n;
    }
    // A target that appeared meanwhile is not replaced when it must not be.
    if (!out.commit(!failIfExists)) {
        SetLastError(out.error == EEXIST ? ERROR_FILE_EXISTS : errorFromErrno(out.error));
        return FALSE;
    }
    return TRUE;
}

// lstat does not follow links: a link to a folder is removed as a link, while a real folder is
// refused with ERROR_ACCESS_DENIED.
BOOL DeleteFileA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string p = posixPath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(p.c_str()) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string p = posixPath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        SetLastError(errorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is set only for non-folders this process cannot write to.
    if (::access(p.c_str(), W_OK) != 0 && !S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // Names starting with a dot are hidden, except "." (length 1) and "..".
    if (base.size() > 1 && base[0] == '.' && base != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::mkdir(posixPath(path).c_str(), 0777) != 0) {
        // ENOENT here means a missing parent, so it reads as ERROR_PATH_NOT_FOUND.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION information) {
    if (!information || !startup || (!application && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args = splitCommandLine(commandLine ? commandLine : "");
    // A given application names the program while the command line still supplies argv; otherwise
    // the first argument names it.
    std::string program = application ? posixPath(application) : (args.empty() ? "" : args[0]);
    // With an empty command line, the program path itself becomes argv[0].
    if (args.empty()) args.push_back(program);
    std::string resolved = program.empty() ? "" : findProgram(posixPath(program.c_str()));
    if (resolved.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::vector<std::string> env;
    if (environment) {
        // The environment block is a run of NUL-terminated strings ended by an empty one.
        for (const char* p = static_cast<const char*>(environment); *p; p += std::strlen(p) + 1) env.push_back(p);
    } else {
        for (char** e = environ; *e; ++e) env.push_back(*e);
    }
    if (startup->lpDesktop && *startup->lpDesktop) {
        // Any inherited TARVELO_DESKTOP (16 characters with the '=') is dropped so that the child
        // sees only the desktop asked for.
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, 16, "TARVELO_DESKTOP=") == 0 ? env.erase(it) : it + 1;
        env.push_back(std::string("TARVELO_DESKTOP=") + startup->lpDesktop);
    }
    std::vector<char*> argv, envp;
    // argv and envp point into args and env, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (currentDirectory && *currentDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, posixPath(currentDirectory).c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every handler at default, so signals masked or
    // ignored here do not carry over into it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, resolved.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno.
        SetLastError(errorFromErrno(rc));
        return FALSE;
    }
    // Only children of a desktop other than "Default" are recorded, so that isDesktopProcess can
    // later match them to that desktop.
    if (startup->lpDesktop && *startup->lpDesktop && std::strcmp(startup->lpDesktop, "Default") != 0)
        noteDesktopProcess(startup->lpDesktop, int(pid));
    auto state = std::make_shared<ProcessState>();
    state->pid = pid;
    // The process descriptor becomes readable when the child exits; it is -1 where the call fails,
    // and WaitForSingleObject then polls on a timer instead.
    state->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (state->pidfd >= 0) ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    // Both handles share one state, and the thread id is the pid, so waiting on either handle
    // waits on the child.
    information->hProcess = registerHandle(new ProcessObject(state));
    information->hThread = registerHandle(new ProcessObject(state));
    information->dwProcessId = DWORD(pid);
    information->dwThreadId = DWORD(pid);
    return TRUE;
}

DWORD WaitForInputIdle(HANDLE handle, DWORD) {
    auto* process = static_cast<ProcessObject*>(lookupHandle(handle, KernelObject::Process));
    if (!process) return WAIT_FAILED;
    std::lock_guard<std::mutex> lock(process->state->lock);
    // Nothing measures idleness: 0 is returned only for a child that has already ended.
    process->state->poll(false);
    if (process->state->reaped) return 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* process = static_cast<ProcessObject*>(lookupHandle(handle, KernelObject::Process));
    if (!process) return WAIT_FAILED;
    // The state is held by its own reference, so the loop can keep reading it without the handle
    // lock.
    std::shared_ptr<ProcessState> state = process->state;
    DWORD start = GetTickCount();
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(state->lock);
            state->poll(false);
            if (state->reaped) return WAIT_OBJECT_0;
            fd = state->pidfd;
        }
        // Unsigned subtraction stays right across a wrap of the tick count.
        DWORD waited = GetTickCount() - start;
        if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
        int slice = 20;  // without a process descriptor the child is polled
        if (fd >= 0) {
            // Sleeps at most one second per slice and then polls again; the process descriptor
            // wakes the wait early when the child exits.
            slice = milliseconds == INFINITE ? 1000 : int(std::min<DWORD>(milliseconds - waited, 1000));
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            // E.g. with 15 ms left the slice is cut from 20 to 15.
            if (milliseconds != INFINITE) slice = int(std::min<DWORD>(DWORD(slice), milliseconds - waited));
            ::usleep(useconds_t(slice) * 1000);
        }
    }
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    auto* process = static_cast<ProcessObject*>(lookupHandle(handle, KernelObject::Process));
    if (!process) return FALSE;
    ProcessState& s = *process->state;
    std::lock_guard<std::mutex> lock(s.lock);
    s.poll(false);
    // A child that has already ended cannot be terminated, so this fails with ERROR_ACCESS_DENIED.
    if (s.reaped) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The child is not reaped yet, so its pid cannot have been reused.
    if (::kill(s.pid, SIGKILL) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    // The first termination code is kept; later calls do not overwrite it.
    if (!s.terminated) {
        s.terminated = true;
        s.terminateCode = exitCode;
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    auto* process = static_cast<ProcessObject*>(lookupHandle(handle, KernelObject::Process));
    // ERROR_INVALID_HANDLE is already set by lookupHandle; only a null out pointer sets
    // ERROR_INVALID_PARAMETER here.
    if (!process || !exitCode) {
        if (process) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(process->state->lock);
    process->state->poll(false);
    *exitCode = process->state->reaped ? process->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

}  // extern "C"
