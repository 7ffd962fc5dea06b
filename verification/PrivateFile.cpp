#include "verification/PrivateFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "visionlib/DiskXFile.h"
#include "visionlib/Message.h"

namespace vision {

void writePrivateFile(const char* path, const std::function<void(XFile*)>& write, int* systemError) {
    // Taken before the clean-up, which may set errno again.
    auto failed = [&](int cause) {
        if (systemError) *systemError = cause;
    };
    failed(0);
    // A fresh name per write (mode 0600), so two writers of one file never share a temporary file.
    std::string tmp = std::string(path) + ".tmp.XXXXXX";
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        failed(errno);
        error("DiskXFile: cannot open <%s> in mode <%s>. Sorry.", path, "w");
    }
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        failed(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        error("DiskXFile: cannot open <%s> in mode <%s>. Sorry.", path, "w");
    }
    errno = 0;
    try {
        DiskXFile file(stream);
        write(&file);
    } catch (...) {
        // A recoverable error raised while writing: leave no temporary file behind.
        fclose(stream);
        ::unlink(tmp.c_str());
        throw;
    }
    // The first step that fails says why: a full disk shows at the flush, a folder at the name at the rename.
    // A write that failed on its way (past the stream's buffer) left errno as it failed.
    int cause = ferror(stream) ? (errno ? errno : EIO) : 0;
    if (fflush(stream) != 0 && !cause) cause = errno;
    if (fsync(fileno(stream)) != 0 && !cause) cause = errno;
    if (fclose(stream) != 0 && !cause) cause = errno;
    if (!cause && ::rename(tmp.c_str(), path) != 0) cause = errno;
    if (cause) {
        failed(cause);
        ::unlink(tmp.c_str());
        error("DiskXFile: cannot write <%s>. Sorry.", path);
    }
}

bool makePrivateFolder(const char* path) {
    if (::mkdir(path, 0700) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vision
