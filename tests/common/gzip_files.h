#pragma once
// Gzip files that inflate far beyond their size, and the peak memory a piece of work takes.
#include <zlib.h>

#include <fstream>
#include <string>

namespace testutil {

// One gzip member holding data.
inline std::string gzipMember(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip file that inflates to head followed by `repeats` copies of chunk: members read one after
// another, the chunk's compressed once, so a large file is quick to make.
inline void writeGzip(const std::string& path, const std::string& head, const std::string& chunk = "",
                      int repeats = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << gzipMember(head);
    const std::string member = gzipMember(chunk);
    for (int i = 0; i < repeats; i++) out << member;
}

// A field of a process's /proc status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long statusKiB(const std::string& field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Sets a process's peak resident memory (VmHWM) back to what it holds now; false when the kernel
// does not let it (or the process is not one whose /proc this one may write).
inline bool resetPeak(const std::string& process = "self") {
    std::ofstream reset("/proc/" + process + "/clear_refs");
    reset << "5";
    reset.flush();
    return bool(reset);
}

// The most resident memory that work adds, in MiB, from the process's peak reset before it; -1 when
// the kernel does not let the peak be reset.
template <class Work>
long peakGrowthMiB(const Work& work) {
    if (!resetPeak()) return -1;
    const long before = statusKiB("VmRSS");
    work();
    return (statusKiB("VmHWM") - before) / 1024;
}

}  // namespace testutil
