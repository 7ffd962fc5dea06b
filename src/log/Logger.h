#pragma once
// The process's text log. Components announce an action, hold a LogIndent while it runs, and write
// lines either whole (log) or composed in the line buffer (stream << ...; flush()).
//
// Several threads write: the GUI thread, the unlock thread and the verification filter's streaming
// thread. Each thread composes into a buffer of its own (the line buffer keeps one per thread), a
// line reaches the file under a lock, and the indent level changes in one atomic step, so lines of
// two threads never mix.
#include <atomic>
#include <cstdint>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

class Logger;

// The line buffer. Text is formatted as a default standard stream formats it, in the C locale
// (integers in decimal, floats with six significant digits, booleans as 1 and 0).
class LogLineBuffer {
public:
    template <class T>
    LogLineBuffer& operator<<(const T& value) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        append(text.str());
        return *this;
    }
    LogLineBuffer& operator<<(const char* text) {
        append(text ? std::string(text) : std::string());
        return *this;
    }
    LogLineBuffer& operator<<(const std::string& text) {
        append(text);
        return *this;
    }

    // Takes and empties the calling thread's text.
    std::string take();

private:
    void append(const std::string& text);
    std::mutex mutex_;
    std::map<std::thread::id, std::string> pending_;
};

class Logger {
public:
    virtual ~Logger();
    // Writes one line at the current indent level.
    virtual void log(const std::string& line) = 0;
    // Hands the text composed in `stream` by this thread to log() as one line.
    void flush();

    // Raising and lowering are single steps; lowering never goes below 0.
    void raiseIndent();
    void lowerIndent();

    std::atomic<uint32_t> indent{0};
    LogLineBuffer stream;
};

// Writes every line to a text file at once. Only a regular file is written, never through a link
// and never a FIFO or device (one that would block leaves the logger mute, as does a file that
// cannot be opened); a file it creates is private (0600), and one of this account's is made so.
// With a size limit, a line that would take the file past it first turns the file over: its lines
// so far go to "<path>.1" (replacing an older one) and the file starts again, so a flood of lines
// cannot fill the disk while the process runs and the recent lines are always kept. truncate turns
// it over at the start. A turn-over keeps at most the limit's worth of the newest whole lines (a
// mebibyte without a limit) and says what it left out: a file that came from elsewhere, of any
// size, costs no more time, memory or disk than one at the limit. Several processes may append to one file (the tray and its lock keeper),
// each with a logger of its own: the file's lock (flock) makes the size check, a turn-over and the
// line one step among them, and the file itself is never moved, so every writer stays on it.
class FileLogger : public Logger {
public:
    FileLogger(const std::string& path, bool truncate, long long sizeLimit = 0);
    ~FileLogger() override;
    void log(const std::string& line) override;

    bool isOpen() const { return fd >= 0; }

    // What a turn-over keeps without a limit.
    static constexpr long long kMostKeptWithoutLimit = 1 << 20;

private:
    long long mostKept() const { return sizeLimit > 0 ? sizeLimit : kMostKeptWithoutLimit; }

    std::string path;
    int fd = -1;
    long long sizeLimit;
    std::mutex writeLock;
};

// Holds one indent level for the length of a scope; a null logger makes it do nothing.
class LogIndent {
public:
    explicit LogIndent(Logger* logger);
    ~LogIndent();
    LogIndent(const LogIndent&) = delete;
    LogIndent& operator=(const LogIndent&) = delete;

private:
    Logger* logger_;
};

// Whether the nth line of one cause is written (the 1st, the 10th, the 100th...): a cause that
// repeats without end, as another program can make it, writes a few lines that count it.
inline bool writtenAgainAt(unsigned long n) {
    unsigned long power = 1;
    while (power < n) power *= 10;
    return power == n;
}
