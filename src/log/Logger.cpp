#include "src/log/Logger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Opens the log without following a link and without waiting for a FIFO's reader; what was opened
// is then checked, so nothing can be swapped in between. -1 for anything but a regular file.
int openLogFile(const std::string& path, bool truncate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return -1;
    }
    // A log left readable by an earlier version becomes private; another account's stays as it is.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    if (truncate) (void)::ftruncate(fd, 0);
    return fd;
}

void writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a write error is ignored
        at += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void LogLineBuffer::append(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[std::this_thread::get_id()] += text;
}

std::string LogLineBuffer::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(std::this_thread::get_id());
    if (it == pending_.end()) return std::string();
    std::string text = std::move(it->second);
    pending_.erase(it);
    return text;
}

Logger::~Logger() {}

void Logger::flush() { log(stream.take()); }

void Logger::raiseIndent() { indent.fetch_add(1); }

void Logger::lowerIndent() {
    uint32_t level = indent.load();
    while (level > 0 && !indent.compare_exchange_weak(level, level - 1)) {
    }
}

FileLogger::FileLogger(const std::string& path, bool truncate, long long sizeLimit)
    : fd(openLogFile(path, truncate)), sizeLimit(sizeLimit) {}

FileLogger::~FileLogger() {
    if (fd >= 0) ::close(fd);
}

void FileLogger::log(const std::string& line) {
    std::lock_guard<std::mutex> lock(writeLock);
    if (fd < 0) return;
    const std::string text = std::string(static_cast<size_t>(indent.load()) * 4, ' ') + line + '\n';
    struct stat st;
    // Another process may append to the same file (the keeper to the tray's log): its size is read
    // from the file, not counted here.
    if (sizeLimit > 0 && ::fstat(fd, &st) == 0 && st.st_size + static_cast<long long>(text.size()) > sizeLimit &&
        st.st_size > 0) {
        (void)::ftruncate(fd, 0);
        writeAll(fd, "(The log passed " + std::to_string(sizeLimit) + " bytes and was emptied)\n");
    }
    writeAll(fd, text);
}

LogIndent::LogIndent(Logger* logger) : logger_(logger) {
    if (logger_) logger_->raiseIndent();
}

LogIndent::~LogIndent() {
    if (logger_) logger_->lowerIndent();
}
