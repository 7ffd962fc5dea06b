#pragma once
// A file opened for reading only when it is a regular file: without waiting, and checked with fstat
// on what was opened, so that a FIFO cannot hold the caller and a folder or a device is a refusal,
// never an exception. And its writer: a file that replaces another only once it is whole. Header
// only, so that the lock keeper (which links only the kernel's part of the platform) and the tray
// write and read the lock's status as the platform does its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvelo_platform {

class RegularFile {
public:
    // flags: more open flags (O_NOFOLLOW: a link at path is a refusal too).
    explicit RegularFile(const std::string& path, int flags = 0)
        : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags)) {
        missing = fd < 0 && errno == ENOENT;
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            size = static_cast<size_t>(st.st_size);
            mode = st.st_mode;
        }
    }
    ~RegularFile() {
        if (fd >= 0) ::close(fd);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    bool missing = false;  // nothing of that name
    size_t size = 0;       // when open
    mode_t mode = 0;       // when open

    // The file's first count bytes into buf (fewer at its end), reading only those that buf does
    // not hold yet; false on a read error. Buf is a byte container (std::vector<uint8_t>, std::string).
    template <class Bytes>
    bool read(size_t count, Bytes& buf) const {
        size_t got = std::min(buf.size(), count);
        buf.resize(count);
        while (got < count) {
            const ssize_t n = ::pread(fd, &buf[got], count - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        buf.resize(got);
        return true;
    }

private:
    int fd;
};

// Written under a fresh name beside path (mkostemp: created with O_EXCL, 0600), so that nothing
// found in place, a link or a FIFO at any name, is ever opened or followed; commit() puts it in
// place, and a file not committed goes away, leaving path as it was.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& path) : path_(path), temp_(path + ".tmp.XXXXXX") {
        fd_ = ::mkostemp(&temp_[0], O_CLOEXEC);
        if (fd_ < 0) {
            fail();
            temp_.clear();
        }
    }
    ~ReplacementFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int error = 0;  // errno of the first failure

    bool write(const void* data, size_t count) {
        const char* bytes = static_cast<const char*>(data);
        while (fd_ >= 0 && count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail();
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return fd_ >= 0 && error == 0;
    }
    bool setMode(mode_t mode) { return fd_ >= 0 && (::fchmod(fd_, mode) == 0 || fail()); }

    // Over path (replace), or at path only while nothing is there (else error is EEXIST).
    bool commit(bool replace = true) {
        if (fd_ < 0 || error != 0) return false;
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed) return fail();
        if (replace ? ::rename(temp_.c_str(), path_.c_str()) != 0 : ::link(temp_.c_str(), path_.c_str()) != 0)
            return fail();
        if (replace) temp_.clear();
        return true;
    }

private:
    bool fail() {
        if (error == 0) error = errno ? errno : EIO;
        return false;
    }
    std::string path_, temp_;
    int fd_ = -1;
};

// text as the whole of path, put in place as ReplacementFile does; false with why (strerror).
inline bool replaceWhole(const std::string& path, const std::string& text, std::string& why) {
    ReplacementFile file(path);
    if (file.write(text.data(), text.size()) && file.commit()) return true;
    why = std::strerror(file.error);
    return false;
}

}  // namespace tarvelo_platform
