// The registry: one text file per hive, rewritten whole under a file lock for every call that
// changes it, so that several processes see one store; the rewrite is renamed into place, so that a
// call that only reads needs no lock. A line is "K\t<key>" or
// "V\t<key>\t<value name>\t<type>\t<data in hex>"; key paths use '\' between their parts.
#include "platform/kernel.h"
#include "platform/kernel_handles.h"
#include "platform/regular_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelo_platform;

struct HKEY__ {
    std::string hive;
    std::string path;  // lower-case comparison key is built on demand
};

namespace {

std::mutex& keyLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::set<HKEY>& liveKeys() {
    static std::set<HKEY>* s = new std::set<HKEY>();
    return *s;
}

const char* hiveName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Resolves a base key and a sub-key into hive and normalised path; false for an unknown handle.
bool resolve(HKEY key, const char* subKey, std::string& hive, std::string& path) {
    if (const char* h = hiveName(key)) {
        hive = h;
        path.clear();
    } else {
        std::lock_guard<std::mutex> lock(keyLock());
        if (!key || !liveKeys().count(key)) return false;
        hive = key->hive;
        path = key->path;
    }
    std::string sub = subKey ? subKey : "";
    std::string part;
    std::vector<std::string> parts;
    std::stringstream in(path + "\\" + sub);
    while (std::getline(in, part, '\\'))
        if (!part.empty()) parts.push_back(part);
    path.clear();
    for (auto& p : parts) path += (path.empty() ? "" : "\\") + p;
    return true;
}

std::string storeDir() {
    if (const char* d = getenv("TARVELO_REGISTRY_DIR"); d && *d) return d;
    if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/tarvelo-registry";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/tarvelo-registry";
}

struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};
struct Hive {
    std::map<std::string, std::string> keys;                     // lower path -> path as written
    std::map<std::string, std::map<std::string, Value>> values;  // lower path -> lower name -> value
};

// A hive holds a handful of values; a megabyte is far beyond any the program writes.
constexpr size_t kMostHiveBytes = 1 << 20;

// The lock file is the user's own, and any of their programs may hold its lock for ever: a caller
// (an unlock screen's start among them) waits for it this long at most, ample for our own rewrites.
constexpr std::chrono::milliseconds kMostHiveLockWait{1000};

// Takes fd's lock, trying again without blocking until the bound; false when it is held throughout.
bool lockWithin(int fd, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // A filesystem without flock was used unlocked before: an advisory lock it cannot have keeps
        // nobody out, and every rewrite is whole.
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// The hive's file; one opened for a change also holds the hive's lock for as long as it lives.
class HiveFile {
public:
    HiveFile(const std::string& hive, bool change) {
        std::string dir = storeDir();
        path_ = dir + "/" + hive + ".reg";
        if (!change) return;
        std::string parent = dir.substr(0, dir.rfind('/'));
        if (!parent.empty()) ::mkdir(parent.c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
        // Only a regular file of ours is locked: a link there is not followed, a FIFO not waited on.
        const std::string lockPath = path_ + ".lock";
        lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (lockFd_ >= 0 && (::fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(lockFd_);
            lockFd_ = -1;
        }
        if (lockFd_ < 0) {
            status_ = LONG(ERROR_ACCESS_DENIED);
        } else if (!lockWithin(lockFd_, kMostHiveLockWait)) {
            std::fprintf(stderr, "registry: %s is locked by another process, the change is refused\n",
                         lockPath.c_str());
            status_ = LONG(ERROR_SHARING_VIOLATION);
        }
    }
    ~HiveFile() {
        if (lockFd_ >= 0) ::close(lockFd_);
    }
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    // ERROR_SUCCESS, or why the hive cannot be changed; nothing has been read or written then.
    LONG status() const { return status_; }

    // False for a hive that is not a regular file (a FIFO would hang every caller) or is larger
    // than any the program writes: every call then fails and the file stays as it is.
    bool read(Hive& hive) {
        const RegularFile file(path_);
        if (file.missing) return true;
        std::string text;
        if (!file.isOpen() || file.size > kMostHiveBytes || !file.read(file.size, text)) {
            std::fprintf(stderr, "registry: %s is not a regular file of at most %zu bytes, it is not read\n",
                         path_.c_str(), kMostHiveBytes);
            return false;
        }
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream s(line);
            std::string field;
            while (std::getline(s, field, '\t')) f.push_back(field);
            if (f.size() >= 2 && f[0] == "K") {
                hive.keys[lower(f[1])] = f[1];
            } else if (f.size() >= 4 && f[0] == "V") {
                Value v{f[2], DWORD(strtoul(f[3].c_str(), nullptr, 10)), {}};
                const std::string hex = f.size() > 4 ? f[4] : "";
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    v.data.push_back(BYTE(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
                // A DWORD is 4 bytes, as RegSetValueExA holds it: a reader takes 4 and no fewer.
                if (v.type == REG_DWORD && v.data.size() != 4) continue;
                hive.values[lower(f[1])][lower(f[2])] = v;
            }
        }
        return true;
    }

    // The hive rewritten whole; a hive its reader would refuse is not written (a line on standard
    // error says so) and the one in place stays.
    LONG write(const Hive& hive) {
        std::string text;
        for (auto& k : hive.keys) text += "K\t" + k.second + "\n";
        for (auto& byKey : hive.values) {
            auto key = hive.keys.find(byKey.first);
            if (key == hive.keys.end()) continue;
            for (auto& v : byKey.second) {
                text += "V\t" + key->second + "\t" + v.second.name + "\t" + std::to_string(v.second.type) + "\t";
                char hex[3];
                for (BYTE b : v.second.data) {
                    snprintf(hex, sizeof hex, "%02x", b);
                    text += hex;
                }
                text += "\n";
            }
        }
        if (text.size() > kMostHiveBytes) {
            std::fprintf(stderr, "registry: %s would pass %zu bytes, the write is refused\n", path_.c_str(),
                         kMostHiveBytes);
            return LONG(ERROR_NOT_ENOUGH_QUOTA);
        }
        std::string why;
        if (replaceWhole(path_, text, why)) return LONG(ERROR_SUCCESS);
        std::fprintf(stderr, "registry: %s cannot be written: %s\n", path_.c_str(), why.c_str());
        return LONG(ERROR_ACCESS_DENIED);
    }

private:
    std::string path_;
    int lockFd_ = -1;
    LONG status_ = LONG(ERROR_SUCCESS);
};

bool validName(const char* name) { return !name || !std::strpbrk(name, "\t\n\r"); }

LONG openOrCreate(HKEY key, LPCSTR subKey, PHKEY result, bool create) {
    if (!result) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::string hive, path;
    if (!resolve(key, subKey, hive, path)) return LONG(ERROR_INVALID_HANDLE);
    if (!validName(subKey)) return LONG(ERROR_INVALID_PARAMETER);
    if (!path.empty()) {
        // A key that is there is opened without the lock: only a missing one waits for it.
        Hive h;
        if (!HiveFile(hive, false).read(h)) return LONG(ERROR_BADDB);
        if (!h.keys.count(lower(path))) {
            if (!create) return LONG(ERROR_FILE_NOT_FOUND);
            HiveFile file(hive, true);
            if (file.status() != LONG(ERROR_SUCCESS)) return file.status();
            h = Hive();
            if (!file.read(h)) return LONG(ERROR_BADDB);
            bool added = false;
            std::string prefix;
            std::stringstream s(path);
            std::string part;
            while (std::getline(s, part, '\\')) {
                prefix += (prefix.empty() ? "" : "\\") + part;
                if (!h.keys.count(lower(prefix))) {
                    h.keys[lower(prefix)] = prefix;
                    added = true;
                }
            }
            if (added)
                if (LONG rc = file.write(h); rc != LONG(ERROR_SUCCESS)) return rc;
        }
    }
    HKEY opened = new HKEY__{hive, path};
    std::lock_guard<std::mutex> lock(keyLock());
    liveKeys().insert(opened);
    *result = opened;
    return LONG(ERROR_SUCCESS);
}

// Runs change on the hive of an existing key; the key must still be in the store.
template <class F>
LONG withKey(HKEY key, bool write, F change) {
    std::string hive, path;
    if (!resolve(key, nullptr, hive, path)) return LONG(ERROR_INVALID_HANDLE);
    HiveFile file(hive, write);
    if (file.status() != LONG(ERROR_SUCCESS)) return file.status();
    Hive h;
    if (!file.read(h)) return LONG(ERROR_BADDB);
    if (!path.empty() && !h.keys.count(lower(path))) return LONG(ERROR_FILE_NOT_FOUND);
    if (path.empty() && write) return LONG(ERROR_ACCESS_DENIED);  // no values on a hive's root
    LONG rc = change(h, lower(path));
    if (rc == LONG(ERROR_SUCCESS) && write) return file.write(h);
    return rc;
}

}  // namespace

extern "C" {

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return openOrCreate(key, subKey, result, false); }

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return openOrCreate(key, subKey, result, true); }

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!validName(name) || (size && !data) || (type == REG_DWORD && size != 4))
        return LONG(ERROR_INVALID_PARAMETER);
    return withKey(key, true, [&](Hive& h, const std::string& path) {
        Value v{name ? name : "", type, std::vector<BYTE>(data, data + size)};
        h.values[path][lower(v.name)] = v;
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data && !size) return LONG(ERROR_INVALID_PARAMETER);
    return withKey(key, false, [&](Hive& h, const std::string& path) {
        auto byKey = h.values.find(path);
        if (byKey == h.values.end()) return LONG(ERROR_FILE_NOT_FOUND);
        auto v = byKey->second.find(lower(name ? name : ""));
        if (v == byKey->second.end()) return LONG(ERROR_FILE_NOT_FOUND);
        if (type) *type = v->second.type;
        DWORD needed = DWORD(v->second.data.size());
        LONG rc = LONG(ERROR_SUCCESS);
        if (data) {
            if (*size < needed)
                rc = LONG(ERROR_MORE_DATA);
            else if (needed)
                std::memcpy(data, v->second.data.data(), needed);
        }
        if (size) *size = needed;
        return rc;
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    return withKey(key, true, [&](Hive& h, const std::string& path) {
        auto byKey = h.values.find(path);
        if (byKey == h.values.end() || !byKey->second.erase(lower(name ? name : "")))
            return LONG(ERROR_FILE_NOT_FOUND);
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegCloseKey(HKEY key) {
    if (hiveName(key)) return LONG(ERROR_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(keyLock());
        if (!key || !liveKeys().erase(key)) return LONG(ERROR_INVALID_HANDLE);
    }
    delete key;
    return LONG(ERROR_SUCCESS);
}

}  // extern "C"
