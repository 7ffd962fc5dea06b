#include "src/log/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Opens the log without following a link and without waiting for a FIFO's reader; what was opened
// is then checked, so nothing can be swapped in between. -1 for anything but a regular file. Read
// too: a turn-over copies the file's lines.
int openLogFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return -1;
    }
    // A log left readable by an earlier version becomes private; another account's stays as it is.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    return fd;
}

// False on a write error, with errno set; the log's own lines ignore it.
bool writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// count bytes of the file from offset into text; false on a read error.
bool readAt(int fd, off_t offset, size_t count, std::string& text) {
    text.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, &text[got], count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // the file shrank under us
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The file's lock among the processes that append to it, for one line. A writer stopped while it
// holds it (kill -STOP) holds the others up a second at most: the line is then appended without it,
// and no turn-over is made.
class FileLock {
public:
    explicit FileLock(int fd) : fd(fd) {
        for (int waited = 0; !held; ++waited) {
            held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (held || errno != EWOULDBLOCK || waited == kWaitMs) return;
            ::usleep(1000);
        }
    }
    ~FileLock() {
        if (held) ::flock(fd, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held = false;

private:
    static constexpr int kWaitMs = 1000;
    int fd;
};

// What a turn-over reads and writes at a time.
constexpr off_t kChunk = 1 << 16;

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Where the newest whole lines within the file's last most bytes start: 0 for a file no longer
// than that; past the cut, the start of the first line after it (size when none starts there: the
// rest is part of one line that began before the cut). Reads at most most bytes.
off_t newestLinesFrom(int fd, off_t size, off_t most) {
    if (size <= most) return 0;
    std::string chunk;
    for (off_t at = size - most; at < size; at += static_cast<off_t>(chunk.size())) {
        const size_t count = static_cast<size_t>(std::min<off_t>(size - at, kChunk));
        if (!readAt(fd, at, count, chunk)) return size;
        const size_t end = chunk.find('\n');
        if (end != std::string::npos) return at + static_cast<off_t>(end) + 1;
    }
    return size;
}

// The file's bytes from..size as the whole of olderPath, written as user files are: under a fresh
// private name beside it (mkostemp, 0600), then renamed over whatever lies at that name, which is
// replaced, never followed. 0, or the errno of the failure.
int copyOver(int fd, off_t from, off_t size, const std::string& olderPath) {
    std::string temp = olderPath + ".tmp.XXXXXX";
    const int out = ::mkostemp(&temp[0], O_CLOEXEC);
    if (out < 0) return errno;
    int error = 0;
    std::string chunk;
    for (off_t at = from; error == 0 && at < size; at += static_cast<off_t>(chunk.size())) {
        const size_t count = static_cast<size_t>(std::min<off_t>(size - at, kChunk));
        if (!readAt(fd, at, count, chunk) || !writeAll(out, chunk)) error = errno;
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), olderPath.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

// The file's bytes from..size moved to its start, a chunk at a time, and the rest cut off: the file
// stays where it is. A chunk is never longer than the distance it moves, so it is read before any
// write reaches it. Written at offsets, so without O_APPEND meanwhile; the file's lock keeps the
// other writers out. On a failure the file is emptied rather than left with a hole.
void keepInPlace(int fd, off_t from, off_t size) {
    if (from <= 0) return;
    bool moved = ::fcntl(fd, F_SETFL, 0) == 0;
    std::string chunk;
    for (off_t at = from; moved && at < size; at += static_cast<off_t>(chunk.size())) {
        const size_t count = static_cast<size_t>(std::min<off_t>({size - at, from, kChunk}));
        moved = readAt(fd, at, count, chunk) && ::pwrite(fd, chunk.data(), count, at - from) == ssize_t(count);
    }
    (void)::ftruncate(fd, moved ? size - from : 0);
    (void)::fcntl(fd, F_SETFL, O_APPEND);
}

// Under the file's lock: the file's newest whole lines within most bytes go to "<path>.1"
// (copyOver), and the file starts again, with note when given. The file itself stays where it is,
// so the other writers' descriptors still name it. Where the ".1" cannot be written the file keeps
// the newer half of that part. Whatever the file's size, at most most bytes are read and written:
// a log from elsewhere (another program's, an older version's) keeps only its newest part.
void turnOver(int fd, const std::string& path, off_t size, off_t most, const std::string& note) {
    const std::string olderPath = path + ".1";
    const std::string said = note.empty() ? "(The log was turned over" : note;
    const off_t from = newestLinesFrom(fd, size, most);
    const int error = copyOver(fd, from, size, olderPath);
    if (error == 0) {
        (void)::ftruncate(fd, 0);
        if (from > 0)
            writeAll(fd, said + ": its last " + std::to_string(size - from) + " bytes are in " + baseName(olderPath) +
                             ", the " + std::to_string(from) + " bytes before them are left out)\n");
        else if (!note.empty())
            writeAll(fd, note + ": its earlier lines are in " + baseName(olderPath) + ")\n");
        return;
    }
    const std::string why = std::strerror(error);
    const off_t newer = newestLinesFrom(fd, size, std::min<off_t>(size, most) / 2);
    keepInPlace(fd, newer, size);
    const std::string kept =
        size <= most ? "only its newer half is kept" : "only its last " + std::to_string(size - newer) + " bytes are kept";
    writeAll(fd, said + ": " + baseName(olderPath) + " cannot be written (" + why + "), " + kept + ")\n");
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
    : path(path), fd(openLogFile(path)), sizeLimit(sizeLimit) {
    if (fd < 0 || !truncate) return;
    const FileLock lock(fd);
    struct stat st;
    if (lock.held && ::fstat(fd, &st) == 0 && st.st_size > 0) turnOver(fd, path, st.st_size, mostKept(), "");
}

FileLogger::~FileLogger() {
    if (fd >= 0) ::close(fd);
}

void FileLogger::log(const std::string& line) {
    std::lock_guard<std::mutex> guard(writeLock);
    if (fd < 0) return;
    const std::string text = std::string(static_cast<size_t>(indent.load()) * 4, ' ') + line + '\n';
    const FileLock lock(fd);
    struct stat st;
    // The size is read from the file, not counted here: the other writers' lines count too.
    if (lock.held && sizeLimit > 0 && ::fstat(fd, &st) == 0 &&
        st.st_size + static_cast<long long>(text.size()) > sizeLimit && st.st_size > 0)
        turnOver(fd, path, st.st_size, mostKept(), "(The log passed " + std::to_string(sizeLimit) + " bytes");
    writeAll(fd, text);
}

LogIndent::LogIndent(Logger* logger) : logger_(logger) {
    if (logger_) logger_->raiseIndent();
}

LogIndent::~LogIndent() {
    if (logger_) logger_->lowerIndent();
}
