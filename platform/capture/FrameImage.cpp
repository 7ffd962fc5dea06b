/*
 * Turns captured or replayed frames into the BGR pixels of a FrameImage, three bytes per pixel,
 * and writes those pixels out as bitmap rows. Binary PGM/PPM files are read through RegularFile:
 * the header is sought in the first bytes, its sizes are checked against the limits, and only then
 * is the whole frame read. YUYV rows are converted in fixed point. JPEG frames are decoded by
 * libjpeg straight into BGR, and library errors come back through setjmp/longjmp as error text.
 * writeBitmap scales by nearest neighbour to the destination size and depth.
 */
#include "platform/capture/FrameImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/regular_file.h"

namespace tarvelo::capture {

using tarvelo_platform::RegularFile;

namespace {

// A null error drops the message, so every caller may pass nullptr.
void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Skips blanks and '#' comments between the header fields.
bool skipSpace(const std::vector<uint8_t>& buf, size_t& pos) {
    // Returns false when only blanks or comments remain, so readNumber never indexes past the end.
    // A comment stops before its line break, which the next pass then skips as a blank.
    while (pos < buf.size()) {
        uint8_t c = buf[pos];
        if (c == '#') {
            while (pos < buf.size() && buf[pos] != '\n' && buf[pos] != '\r') ++pos;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++pos;
        } else {
            return true;
        }
    }
    return false;
}

// A number of more digits stops growing here, far past every limit, so that the refusal can name it.
constexpr long kNumberCeiling = 1000000000000L;

// Fails at the end of the buffer or on a non-digit. Each digit runs through std::min, so a long
// run such as "99999999999999" reads as kNumberCeiling and is refused by the side or maxval limit.
bool readNumber(const std::vector<uint8_t>& buf, size_t& pos, long& value) {
    if (!skipSpace(buf, pos)) return false;
    if (buf[pos] < '0' || buf[pos] > '9') return false;
    value = 0;
    while (pos < buf.size() && buf[pos] >= '0' && buf[pos] <= '9') {
        value = std::min(value * 10 + (buf[pos] - '0'), kNumberCeiling);
        ++pos;
    }
    return true;
}

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A frame's header must end within its first bytes: so many are read to find it.
constexpr size_t kFrameHeaderBytes = 4096;

}  // namespace

bool readNetpbm(const std::string& path, FrameImage& out, std::string* error) {
    const RegularFile file(path);
    std::vector<uint8_t> buf;
    // Only the first kFrameHeaderBytes (or the whole file, if smaller) are read here. The pixels
    // are read after the header has passed its checks.
    if (!file.isOpen() || !file.read(std::min(file.size, kFrameHeaderBytes), buf)) {
        setError(error, "cannot open " + path);
        return false;
    }
    if (buf.size() < 2 || buf[0] != 'P' || (buf[1] != '5' && buf[1] != '6')) {
        setError(error, path + ": not a binary PGM or PPM file");
        return false;
    }
    const int planes = buf[1] == '5' ? 1 : 3;
    size_t pos = 2;
    long width = 0, height = 0, maxval = 0;
    // pos < buf.size() demands the byte after maxval, which is the separator skipped at 238.
    const bool header = readNumber(buf, pos, width) && readNumber(buf, pos, height) && readNumber(buf, pos, maxval) &&
                        pos < buf.size();
    // A header missing from a file longer than the window gets its own message. In a shorter file
    // the header is simply bad.
    if (!header && file.size > kFrameHeaderBytes) {
        setError(error, path + ": no frame header in its first " + std::to_string(kFrameHeaderBytes) + " bytes");
        return false;
    }
    if (!header || width <= 0 || height <= 0 || maxval <= 0) {
        setError(error, path + ": bad header");
        return false;
    }
    if (width > kMaxFrameSide || height > kMaxFrameSide) {
        setError(error, path + ": a side of " + std::to_string(std::max(width, height)) +
                            " pixels, more than the limit of " + std::to_string(kMaxFrameSide));
        return false;
    }
    if (maxval > 65535) {
        setError(error, path + ": a maxval of " + std::to_string(maxval) + ", more than the limit of 65535");
        return false;
    }
    ++pos;  // the single blank after maxval
    const size_t bytesPerSample = maxval > 255 ? 2 : 1;
    // Example: "P6\n640 480\n255\n" leaves pos at 15 after 238, so count = 921600 one-byte samples
    // and whole = 921615.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * planes;
    const size_t whole = pos + count * bytesPerSample;
    // Bytes beyond the frame are tolerated only up to kMaxReplayFrameTail.
    if (file.size > whole + kMaxReplayFrameTail) {
        setError(error, path + ": more than " + std::to_string(kMaxReplayFrameTail) +
                            " bytes beyond the header and pixels of the frame");
        return false;
    }
    // Reads again from the start, so buf holds the header and the pixels, and pos still points at
    // the first sample.
    if (file.size < whole || !file.read(whole, buf) || buf.size() < whole) {
        setError(error, path + ": truncated pixel data");
        return false;
    }
    out.resize(static_cast<int>(width), static_cast<int>(height));
    const uint8_t* p = buf.data() + pos;
    auto sample = [&](size_t i) -> uint8_t {
        // Two-byte samples are big-endian.
        unsigned v = bytesPerSample == 2 ? (static_cast<unsigned>(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
        // Rescales 0..maxval to 0..255, rounding to nearest. With maxval 1023, a sample of 512
        // gives (130560 + 511) / 1023 = 128.
        return static_cast<uint8_t>((v * 255u + static_cast<unsigned>(maxval) / 2) / static_cast<unsigned>(maxval));
    };
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < pixels; ++i) {
        // PPM samples come as R,G,B and are stored reversed into B,G,R. A PGM grey fills all three
        // bytes.
        uint8_t* d = &out.bgr[i * 3];
        if (planes == 1) {
            d[0] = d[1] = d[2] = sample(i);
        } else {
            d[2] = sample(i * 3);
            d[1] = sample(i * 3 + 1);
            d[0] = sample(i * 3 + 2);
        }
    }
    return true;
}

// Each four source bytes Y0 U Y1 V give two pixels that share one chroma pair. srcStride lets
// source rows carry padding.
void yuyvToBgr(const uint8_t* src, int width, int height, size_t srcStride, FrameImage& out) {
    out.resize(width, height);
    struct Chroma {
        int guv, bu, rv;
    };
    // The coefficients are scaled by 256, hence the >> 8 in put. The +128 in put makes that shift
    // round.
    auto chroma = [](int u, int v) { return Chroma{-100 * u - 208 * v, 516 * u, 409 * v}; };
    auto put = [](uint8_t*& d, int y, const Chroma& k) {
        const int c = 298 * (y - 16) + 128;
        d[0] = clampByte((c + k.bu) >> 8);
        d[1] = clampByte((c + k.guv) >> 8);
        d[2] = clampByte((c + k.rv) >> 8);
        d += 3;
    };
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        uint8_t* d = &out.bgr[static_cast<size_t>(y) * width * 3];
        int x = 0;
        // x + 1 < width stops before a lone last pixel, which the line after the loop handles.
        for (; x + 1 < width; x += 2, s += 4) {
            const Chroma k = chroma(s[1] - 128, s[3] - 128);
            put(d, s[0], k);
            put(d, s[2], k);
        }
        // An odd width ends on half a pair, Y and U only: its V is the pair's before it (none: no colour).
        if (x < width) put(d, s[0], chroma(s[1] - 128, x > 0 ? s[-1] - 128 : 0));
    }
}

namespace {

// jpegErrorExit casts cinfo->err back to JpegError, which works because mgr is the first member.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return to the library. The jump resumes at decodeJpeg's setjmp
// with the message already formatted.
void jpegErrorExit(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped rather than printed.
void jpegSilent(j_common_ptr, int) {}

}  // namespace

namespace {

// Reads the header and, unless out is null, decodes a frame of exactly width x height.
bool decodeJpeg(const uint8_t* data, size_t size, int& width, int& height, FrameImage* out, std::string* error) {
    // Anything without the JPEG start-of-image marker is refused before libjpeg sees it.
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        setError(error, "not a JPEG frame");
        return false;
    }
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilent;
    err.message[0] = 0;
    // Nothing with a destructor may live between setjmp and the decoding calls.
    if (setjmp(err.jump)) {
        setError(error, std::string("damaged JPEG frame: ") + err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // With no out, width and height are outputs taken from the header, and nothing is decoded.
    if (!out) {
        width = static_cast<int>(cinfo.image_width);
        height = static_cast<int>(cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // When decoding, width and height are inputs and must match the header exactly. There is no
    // scaling.
    if (cinfo.image_width != static_cast<JDIMENSION>(width) || cinfo.image_height != static_cast<JDIMENSION>(height)) {
        setError(error, "the frame declares " + std::to_string(cinfo.image_width) + "x" +
                            std::to_string(cinfo.image_height) + ", the stream is " + std::to_string(width) + "x" +
                            std::to_string(height));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cinfo.progressive_mode) {
        setError(error, "progressive JPEG frame");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg-turbo's BGR output lets scanlines land directly in out->bgr rows.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || cinfo.output_width != static_cast<JDIMENSION>(width) ||
        cinfo.output_height != static_cast<JDIMENSION>(height)) {
        setError(error, "unexpected JPEG layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // resize may throw. cinfo is destroyed before the exception leaves this function.
    try {
        out->resize(width, height);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);  // the caller's streaming guard takes the throw
        throw;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // Each call decodes one scanline into its own row of out.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out->bgr[static_cast<size_t>(cinfo.output_scanline) * rowBytes];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool jpegDeclaredSize(const uint8_t* data, size_t size, int& width, int& height, std::string* error) {
    return decodeJpeg(data, size, width, height, nullptr, error);
}

// The bounds are checked first because decodeJpeg resizes out to these sizes.
bool mjpegToBgr(const uint8_t* data, size_t size, int width, int height, FrameImage& out, std::string* error) {
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        setError(error, "cannot decode to " + std::to_string(width) + "x" + std::to_string(height) + " (1 to " +
                            std::to_string(kMaxFrameSide) + " a side)");
        return false;
    }
    return decodeJpeg(data, size, width, height, &out, error);
}

// A width and height of 0x0 mean "use the size the file declares". Any other size must match the
// file. width and height change only on success.
bool readJpegFrame(const std::string& path, int& width, int& height, FrameImage& out, std::string* error) {
    constexpr size_t kMostBytes = 16 << 20;
    const RegularFile file(path);
    std::vector<uint8_t> buf;
    if (!file.isOpen() || file.size > kMostBytes || !file.read(file.size, buf)) {
        setError(error, "cannot read " + path + " (a JPEG frame file is a regular file of at most 16 MiB)");
        return false;
    }
    int w = width, h = height;
    if (w == 0 && h == 0 && !jpegDeclaredSize(buf.data(), buf.size(), w, h, error)) return false;
    if (!mjpegToBgr(buf.data(), buf.size(), w, h, out, error)) return false;
    width = w;
    height = h;
    return true;
}

void writeBitmap(const FrameImage& src, uint8_t* dst, int dstWidth, int dstHeight, int bitCount,
                 bool topDown) {
    // Destination rows lie stride bytes apart. Any bytes past the pixels are zeroed at 437.
    const size_t stride = bitmapStride(dstWidth, bitCount);
    const int bpp = bitCount / 8;
    std::vector<int> xmap(static_cast<size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x)
        xmap[x] = src.width == dstWidth ? x : static_cast<int>(static_cast<long long>(x) * src.width / dstWidth);
    for (int y = 0; y < dstHeight; ++y) {
        const int sy = src.height == dstHeight ? y : static_cast<int>(static_cast<long long>(y) * src.height / dstHeight);
        const uint8_t* s = &src.bgr[static_cast<size_t>(sy) * src.width * 3];
        // With topDown false, row 0 is written last in dst, giving a bottom-up layout.
        uint8_t* d = dst + static_cast<size_t>(topDown ? y : dstHeight - 1 - y) * stride;
        // Only 24-bit rows of unchanged width are copied whole. Every other case goes pixel by
        // pixel.
        if (bpp == 3 && src.width == dstWidth) {
            std::memcpy(d, s, static_cast<size_t>(dstWidth) * 3);
        } else {
            for (int x = 0; x < dstWidth; ++x) {
                const uint8_t* p = s + static_cast<size_t>(xmap[x]) * 3;
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
                // 32-bit pixels get a zero fourth byte.
                if (bpp == 4) d[3] = 0;
                d += bpp;
            }
        }
        const size_t used = static_cast<size_t>(dstWidth) * bpp;
        if (stride > used) std::memset(dst + static_cast<size_t>(topDown ? y : dstHeight - 1 - y) * stride + used, 0, stride - used);
    }
}

}  // namespace tarvelo::capture
