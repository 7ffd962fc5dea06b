/*
 * Turns the file named by TARVELO_REPLAY_CAMERAS into ReplayDeclaration records and plays a folder
 * of frame files as a FrameSource, in a loop at the declared rate. ReplaySource::open lists the
 * folder and decodes the first frame once, which fixes the camera's size and is kept in first_.
 * start resets the run, and read waits on wake_ until the next frame is due, the timeout passes or
 * interrupt() sets interrupted_. read picks and advances the file under mutex_, then reads the
 * file after unlocking. The scripted failures of the declaration act in start (busy) and read
 * (silent, lost).
 */
#include "platform/capture/ReplayCamera.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sstream>

namespace tarvelo::capture {

namespace {

// Blank or all-whitespace input gives an empty string; otherwise e is never before b.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Always returns at least one part, each trimmed; empty fields are kept, so "a | b|" gives {"a",
// "b", ""} and an empty string gives {""}.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(trim(s.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Numbers in the C locale whatever the process's locale. The frame period and the 100 ns interval
// the formats report are computed from the rate, so a rate outside what a camera gives is refused
// rather than let overflow them.
bool parseRate(const std::string& text, double& value) {
    // "15" leaves the stream at eof and passes; "15fps" fails because input is left over, "" fails
    // to parse, and NaN fails the range test because every comparison with it is false.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double rate = 0;
    in >> rate;
    if (in.fail() || !in.eof() || !(rate >= 0.1 && rate <= 1000.0)) return false;
    value = rate;
    return true;
}

// Only "WxH" with nothing around it: for "640x480" the width must end exactly at the 'x' and the
// height at the string's end, so "640x480x2" and "x480" are refused, as is any side above 8192.
bool parseSize(const std::string& text, std::pair<int, int>& size) {
    size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    char* end = nullptr;
    long w = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + x) return false;
    long h = std::strtol(text.c_str() + x + 1, &end, 10);
    if (*end != '\0') return false;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
    size = {static_cast<int>(w), static_cast<int>(h)};
    return true;
}

// Case-insensitive on s only (ASCII), so suffix must be given in lower case: "CLIP.JPG" matches
// ".jpg".
bool endsWith(const std::string& s, const char* suffix) {
    std::string suf = suffix;
    if (s.size() < suf.size()) return false;
    for (size_t i = 0; i < suf.size(); ++i) {
        char c = s[s.size() - suf.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suf[i]) return false;
    }
    return true;
}

bool isJpegFrame(const std::string& name) { return endsWith(name, ".jpg") || endsWith(name, ".jpeg"); }

}  // namespace

// number counts every line from 1, skipped and comment lines included, so a warning names the line
// as it stands in the file.
std::vector<ReplayDeclaration> parseReplayDeclarations(const std::string& text, const std::string& baseDir,
                                                       std::vector<std::string>* warnings) {
    std::vector<ReplayDeclaration> cameras;
    int number = 0;
    auto warn = [&](const std::string& why) {
        if (warnings) warnings->push_back(std::to_string(number) + ": " + why);
    };
    // When the text ends in '\n', start reaches text.size() and the loop ends without an extra
    // empty line; a '\r' before the '\n' is removed by trim.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t length = end - start;
        const size_t from = start;
        start = end + 1;
        ++number;
        // A long line is not taken apart, nor copied.
        if (length > kMaxDeclarationLineBytes) {
            warn("longer than " + std::to_string(kMaxDeclarationLineBytes) + " bytes");
            continue;
        }
        std::string t = trim(text.substr(from, length));
        if (t.empty() || t[0] == '#') continue;
        std::vector<std::string> fields = split(t, '|');
        // Two or three fields: "name | folder" alone is valid, and a third '|' makes four fields
        // and the line is refused.
        if (fields.size() < 2 || fields.size() > 3 || fields[0].empty() || fields[1].empty()) {
            warn("expected \"name | folder | options\"");
            continue;
        }
        if (fields[0].size() > kMaxCameraNameBytes) {
            warn("a name longer than " + std::to_string(kMaxCameraNameBytes) + " bytes");
            continue;
        }
        ReplayDeclaration d;
        d.name = fields[0];
        d.folder = fields[1];
        // An absolute folder is kept as written; a relative one stays as written only when no
        // baseDir is given.
        if (d.folder[0] != '/' && !baseDir.empty()) d.folder = baseDir + "/" + d.folder;
        bool ok = true;
        if (fields.size() == 3) {
            std::istringstream opts(fields[2]);
            std::string opt;
            // The loop stops at the first bad option, so a line gives at most one warning and is
            // dropped whole.
            while (ok && opts >> opt) {
                size_t eq = opt.find('=');
                std::string key = opt.substr(0, eq);
                std::string value = eq == std::string::npos ? std::string() : opt.substr(eq + 1);
                if (key == "rate") {
                    ok = parseRate(value, d.rate);
                } else if (key == "pins") {
                    // Replaces the default list; an empty value splits to {""}, which matches
                    // neither name and fails.
                    d.pins.clear();
                    for (const std::string& p : split(value, ',')) {
                        if (p == "capture") d.pins.push_back(PinKind::Capture);
                        else if (p == "preview") d.pins.push_back(PinKind::Preview);
                        else ok = false;
                    }
                } else if (key == "sizes") {
                    // Repeated sizes options append to one list.
                    for (const std::string& s : split(value, ',')) {
                        std::pair<int, int> size;
                        if (parseSize(s, size)) d.sizes.push_back(size);
                        else ok = false;
                    }
                } else if (key == "fail") {
                    // Failure flags accumulate, so several may be combined in one or more fail
                    // options.
                    for (const std::string& f : split(value, ',')) {
                        if (f == "busy") d.failBusy = true;
                        else if (f == "bind") d.failBind = true;
                        else if (f == "properties") d.failProperties = true;
                        else if (f == "name") d.failName = true;
                        else if (f == "silent") d.failSilent = true;
                        else if (f == "lost") d.failLost = true;
                        else ok = false;
                    }
                } else {
                    ok = false;
                }
                if (!ok) warn("bad option \"" + opt + "\"");
            }
        }
        if (ok && d.pins.empty()) {
            warn("a camera needs at least one pin");
            ok = false;
        }
        if (ok) cameras.push_back(d);
    }
    return cameras;
}

// Unset or empty variable: no cameras and no message.
std::vector<ReplayDeclaration> declaredReplayCameras() {
    const char* path = std::getenv("TARVELO_REPLAY_CAMERAS");
    if (!path || !*path) return {};
    const tarvelo_platform::RegularFile in(path);
    std::string text;
    if (!in.isOpen()) {
        std::fprintf(stderr, "replay cameras: cannot read %s%s\n", path,
                     in.missing ? "" : ": it is not a regular file");
        return {};
    }
    // Refused from the size the file reports, before any byte is read.
    if (in.size > kMaxDeclarationBytes) {
        std::fprintf(stderr, "replay cameras: %s is larger than %zu bytes, it is not read\n", path,
                     kMaxDeclarationBytes);
        return {};
    }
    if (!in.read(in.size, text)) {
        std::fprintf(stderr, "replay cameras: cannot read %s\n", path);
        return {};
    }
    std::string file = path;
    size_t slash = file.rfind('/');
    // "cams.txt" gives ".", "/cams.txt" gives "/", and "/srv/clips/cams.txt" gives "/srv/clips".
    std::string baseDir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : file.substr(0, slash));
    std::vector<std::string> warnings;
    std::vector<ReplayDeclaration> cameras = parseReplayDeclarations(text, baseDir, &warnings);
    // Each warning is printed as "path:LINE: reason".
    for (const std::string& w : warnings) std::fprintf(stderr, "replay cameras: %s:%s\n", path, w.c_str());
    return cameras;
}

// A folder that cannot be opened yields no frames, which open reports as no frame file.
std::vector<std::string> listFrameFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (endsWith(name, ".pgm") || endsWith(name, ".ppm") || isJpegFrame(name)) files.push_back(name);
        }
        ::closedir(dir);
    }
    // Plain byte order: "f10.ppm" sorts before "f2.ppm", so frames play in order only when their
    // numbers have equal width.
    std::sort(files.begin(), files.end());
    // Only files are frames: a folder named like one is passed over.
    std::vector<std::string> frames;
    for (const std::string& f : files) {
        struct stat st;
        const std::string path = folder + "/" + f;
        // stat follows symbolic links, so a link to a regular file counts as a frame; the full
        // path is returned.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) frames.push_back(path);
    }
    return frames;
}

std::unique_ptr<ReplaySource> ReplaySource::open(const ReplayDeclaration& decl, std::string* error) {
    std::unique_ptr<ReplaySource> source(new ReplaySource());
    source->decl_ = decl;
    source->files_ = listFrameFiles(decl.folder);
    if (source->files_.empty()) {
        if (error) *error = "no frame file (PGM, PPM or JPEG) in " + decl.folder;
        return nullptr;
    }
    // first_ is still empty here, so a JPEG first frame is decoded at the size its header
    // declares.
    if (!source->readFrame(source->files_.front(), source->first_, error)) return nullptr;
    // Rate is within 0.1..1000 from parsing; rate 15 gives 1/15 s, truncated to the steady clock's
    // tick.
    source->period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / decl.rate));
    return source;
}

std::vector<SourceFormat> ReplaySource::formats() const {
    // In 100 ns units, rounded: rate 15 gives 666666.67 + 0.5, so 666667.
    const int64_t interval = static_cast<int64_t>(1e7 / decl_.rate + 0.5);
    std::vector<SourceFormat> list{{first_.width, first_.height, interval}};
    for (const auto& s : decl_.sizes) {
        // Only a declared size equal to the first frame's is skipped; duplicates among the
        // declared sizes stay.
        if (s.first == first_.width && s.second == first_.height) continue;
        list.push_back({s.first, s.second, interval});
    }
    return list;
}

// The requested format is not used: frames keep the size they are read at.
int ReplaySource::start(const SourceFormat&) {
    // Returned before any state changes, so the source stays stopped.
    if (decl_.failBusy) return EBUSY;
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    // An interrupt made before start is discarded here.
    interrupted_ = false;
    next_ = 0;
    delivered_ = 0;
    // due_ is now, so the first read delivers at once.
    due_ = std::chrono::steady_clock::now();
    return 0;
}

FrameSource::Result ReplaySource::read(FrameImage& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return Result::Error;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A silent camera waits the whole timeout; otherwise it wakes when the frame is due, whichever
    // comes first.
    const auto until = decl_.failSilent ? limit : std::min(limit, due_);
    wake_.wait_until(lock, until, [this] { return interrupted_; });
    if (interrupted_) {
        interrupted_ = false;
        return Result::Interrupted;
    }
    // Woken by the timeout before the frame is due: with a 10 ms timeout and the frame due in 60
    // ms, this returns Timeout after 10 ms.
    if (decl_.failSilent || std::chrono::steady_clock::now() < due_) return Result::Timeout;
    // delivered_ is reset by start, so each run delivers 30 frames and then every read fails.
    if (decl_.failLost && delivered_ >= 30) return Result::Error;
    ++delivered_;
    const std::string file = files_[next_];
    // Wraps to the first file, which makes the folder loop.
    next_ = (next_ + 1) % files_.size();
    // Advanced from the previous due time, not from now, so time spent reading a file does not
    // slow the pace.
    due_ += period_;
    // After a long stall (a slow consumer), keep the pace instead of bursting to catch up.
    const auto now = std::chrono::steady_clock::now();
    // With a 66 ms period and a 500 ms stall, the next frame is due at once and the ones after it
    // a period apart, instead of seven frames back to back.
    if (due_ < now) due_ = now;
    // The file is read without the lock, so interrupt() and stop() do not wait for decoding.
    lock.unlock();
    if (file == files_.front() && !first_.empty()) {
        out = first_;
        return Result::Frame;
    }
    // A frame that cannot be read is dropped; the loop goes on at its pace.
    return readFrame(file, out, &dropReason_) ? Result::Frame : Result::Dropped;
}

// PGM and PPM frames are taken at whatever size they hold; only JPEG frames are held to first_'s
// size.
bool ReplaySource::readFrame(const std::string& file, FrameImage& out, std::string* error) {
    if (!isJpegFrame(file)) return readNetpbm(file, out, error);
    // Decoded as a webcam's MJPEG frames are, to the camera's own size (its first frame's).
    int width = first_.width, height = first_.height;
    return readJpegFrame(file, width, height, out, error);
}

// Set under mutex_, so a read between its check and its wait cannot miss it; with no read waiting,
// the flag makes the next read return Interrupted without waiting.
void ReplaySource::interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    wake_.notify_all();
}

// A read already waiting is not notified; it returns at its own deadline.
void ReplaySource::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    interrupted_ = false;
}

}  // namespace tarvelo::capture
