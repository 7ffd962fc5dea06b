#include "visionlib/DiskXFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "visionlib/Allocator.h"
#include "visionlib/ByteOrder.h"
#include "visionlib/Message.h"

namespace vision {

namespace {

bool isGzipRead(const char* path, const char* mode) {
    size_t len = strlen(path);
    return strcmp(mode, "r") == 0 && len > 3 && strcmp(path + len - 3, ".gz") == 0;
}

// A descriptor of path opened with flags, only when it is a regular file (its size in *size, when
// given); -1 otherwise, with *irregular (when given) telling a special file or a link from a failure.
int openRegularDescriptor(const char* path, int flags, bool* irregular = nullptr, off_t* size = nullptr) {
    if (irregular) *irregular = false;
    // Without O_NONBLOCK the open of a FIFO waits for the other end, for ever; fstat on what was
    // opened leaves no gap in which the file could be swapped after a check.
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A FIFO opened for writing without a reader, or a link at a written name.
        if (irregular && (errno == ENXIO || errno == ELOOP)) *irregular = true;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (irregular) *irregular = true;
        close(fd);
        return -1;
    }
    if (size) *size = st.st_size;
    return fd;
}

// gzip data read through zlib in the process (no program found through PATH is run), behind a
// stdio stream so that every operation stays the stdio call. Data that is not gzip reads as
// nothing, as zcat gave nothing for it.
struct GzipInput {
    gzFile file;
    bool refused;
};

ssize_t gzipRead(void* cookie, char* buffer, size_t size) {
    GzipInput* in = static_cast<GzipInput*>(cookie);
    if (in->refused) return 0;
    const int n = gzread(in->file, buffer, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
    return n < 0 ? -1 : n;
}

int gzipSeek(void* cookie, off64_t* offset, int origin) {
    GzipInput* in = static_cast<GzipInput*>(cookie);
    if (in->refused || origin == SEEK_END) return -1;
    const z_off_t at = gzseek(in->file, static_cast<z_off_t>(*offset), origin);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int gzipClose(void* cookie) {
    GzipInput* in = static_cast<GzipInput*>(cookie);
    const int rc = gzclose_r(in->file);
    delete in;
    return rc == Z_OK ? 0 : EOF;
}

// The gzip data of path decompressed, when path is a regular file: the file checked is the file
// whose descriptor goes to zlib.
FILE* openGzip(const char* path) {
    const int fd = openRegularDescriptor(path, O_RDONLY);
    if (fd < 0) return nullptr;
    gzFile file = gzdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    GzipInput* in = new GzipInput{file, gzdirect(file) != 0};
    cookie_io_functions_t io = {gzipRead, nullptr, gzipSeek, gzipClose};
    FILE* stream = fopencookie(in, "r", io);
    if (!stream) gzipClose(in);
    return stream;
}

}  // namespace

FILE* openRegularFile(const char* path, const char* mode, bool* irregular) {
    int flags = strchr(mode, '+') ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    // A link at a name that is written would send the bytes to its target: refused, as a FIFO is.
    if (mode[0] != 'r' || strchr(mode, '+')) flags |= O_NOFOLLOW;
    const int fd = openRegularDescriptor(path, flags, irregular);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (!stream) close(fd);
    return stream;
}

long long readableBytes(const char* path, long long limit) {
    if (!isGzipRead(path, "r")) {
        off_t size = 0;
        const int fd = openRegularDescriptor(path, O_RDONLY, nullptr, &size);
        if (fd < 0) return -1;
        close(fd);
        return (long long)size;
    }
    // Read through the stream a DiskXFile reads (data that is not gzip reads as nothing), into one
    // small buffer that is dropped, and never past limit + 1 bytes: a small file can inflate to gigabytes.
    FILE* stream = openGzip(path);
    if (!stream) return -1;
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    if (limit < 0) limit = 0;
    while (total <= limit) {
        const size_t want = (size_t)std::min<long long>((long long)buffer.size(), limit + 1 - total);
        const size_t n = fread(buffer.data(), 1, want, stream);
        if (n == 0) break;
        total += (long long)n;
    }
    fclose(stream);
    return total;
}

DiskXFile::DiskXFile()
    : stream(nullptr), opened_here(false), is_pipe(false), buffer_block(nullptr), buffer_block_size(0) {}

DiskXFile::DiskXFile(const char* path, const char* mode) : DiskXFile() { open(path, mode, true); }

DiskXFile::DiskXFile(FILE* stream_) : DiskXFile() { stream = stream_; }

DiskXFile* DiskXFile::tryOpen(const char* path, const char* mode, Allocator* allocator) {
    DiskXFile* file = new (allocator) DiskXFile();
    if (file->open(path, mode, false)) return file;
    if (allocator)
        allocator->free(file);
    else
        delete file;
    return nullptr;
}

bool DiskXFile::open(const char* path, const char* mode, bool fatal) {
    // Files are always binary here: text files get bare line feeds without a mode switch.
    if (isGzipRead(path, mode)) {
        stream = openGzip(path);
        if (!stream) {
            if (fatal) error("DiskXFile: cannot open the file <%s> for reading", path);
            return false;
        }
        is_pipe = true;
    } else {
        bool irregular = false;
        stream = openRegularFile(path, mode, &irregular);
        if (!stream) {
            if (fatal && irregular)
                error("DiskXFile: <%s> is not a regular file, it is not %s", path, mode[0] == 'r' ? "read" : "written");
            if (fatal) error("DiskXFile: cannot open <%s> in mode <%s>. Sorry.", path, mode);
            return false;
        }
    }
    opened_here = true;
    return true;
}

DiskXFile::~DiskXFile() {
    if (!opened_here || !stream) return;
    fclose(stream);
}

void DiskXFile::reverseElementBytes(void* data, int element_size, int count) {
    if (element_size <= 1) return;
    reverseBytes(data, element_size, count);
}

int DiskXFile::read(void* buffer, int element_size, int count) {
    if (element_size <= 0 || count <= 0) return 0;
    int n = (int)fread(buffer, (size_t)element_size, (size_t)count, stream);
    if (!byteOrderIsNative()) reverseElementBytes(buffer, element_size, n);
    return n;
}

int DiskXFile::write(const void* buffer, int element_size, int count) {
    if (element_size <= 0 || count <= 0) return 0;
    if (byteOrderIsNative() || element_size == 1)
        return (int)fwrite(buffer, (size_t)element_size, (size_t)count, stream);
    // Reverse a copy: the caller's buffer stays as it was (and may be read-only).
    long bytes = (long)element_size * count;
    if (bytes > buffer_block_size) {
        buffer_block = allocator->realloc(buffer_block, bytes);
        buffer_block_size = (int)bytes;
    }
    memcpy(buffer_block, buffer, (size_t)bytes);
    reverseElementBytes(buffer_block, element_size, count);
    return (int)fwrite(buffer_block, (size_t)element_size, (size_t)count, stream);
}

int DiskXFile::eof() { return feof(stream); }
int DiskXFile::flush() { return fflush(stream); }
int DiskXFile::seek(int offset, int origin) { return fseek(stream, offset, origin); }
int DiskXFile::tell() { return (int)ftell(stream); }
void DiskXFile::rewind() { ::rewind(stream); }

int DiskXFile::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vfprintf(stream, format, args);
    va_end(args);
    return n;
}

int DiskXFile::scanf(const char* format, void* destination) { return fscanf(stream, format, destination); }

char* DiskXFile::gets(char* buffer, int size) { return fgets(buffer, size, stream); }

}  // namespace vision
