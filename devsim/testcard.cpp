/*
 * testcard.cpp - a JPEG test card per device: colour bars and a block of text in a 5x7 bitmap font,
 * compressed with libjpeg. No font files or GUI library: devsim stays a plain command-line program.
 */
#include "testcard.h"

#include "device.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <jpeglib.h>

namespace devsim
{

namespace
{

struct Glyph {
    char c;
    uint8_t rows[7]; ///< low 5 bits, bit 4 leftmost
};

const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};
const Glyph kUnknown = {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}};

const Glyph &glyph(char c)
{
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph &g : kFont)
        if (g.c == u)
            return g;
    return kUnknown;
}

struct Canvas {
    int w, h;
    std::vector<uint8_t> rgb;
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
                uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    // Draws text at (x, y) with each font pixel scale x scale; what does not fit is cut off.
    void text(int x, int y, int scale, const std::string &s)
    {
        for (char c : s) {
            const Glyph &g = glyph(c);
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g.rows[row] & (0x10 >> col))
                        fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                             255, 255, 255);
            x += 6 * scale;
        }
    }
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

std::string compress(const Canvas &c)
{
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return std::string();
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(c.w);
    cinfo.image_height = JDIMENSION(c.h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&c.rgb[size_t(cinfo.next_scanline) * size_t(c.w) * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char *>(out), outSize);
    std::free(out);
    return bytes;
}

std::string nowText(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

} // namespace

std::string testCardJpeg(const TestCardText &t, int width, int height)
{
    if (width < 64 || height < 64 || width > 1920 || height > 1920)
        return std::string();
    Canvas c{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3, 0)};
    // Seven colour bars over the top half, the text on black below.
    static const uint8_t bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                       {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
    for (int i = 0; i < 7; ++i)
        c.fill(width * i / 7, 0, width * (i + 1) / 7, height / 2, bars[i][0], bars[i][1], bars[i][2]);
    const int scale = std::max(1, width / 320);
    const int line = 9 * scale;
    int y = height / 2 + line / 2;
    for (const std::string &s : {"HOST " + t.hostName, "MAC " + t.mac, "FW " + t.firmware,
                                 "CH " + std::to_string(t.channel), t.time}) {
        c.text(4 * scale, y, scale, s);
        y += line;
    }
    return compress(c);
}

std::string paddedJpeg(const std::string &jpeg, size_t bytes)
{
    if (jpeg.size() < 4 || jpeg.size() >= bytes)
        return jpeg;
    // COM segments right after the start-of-image marker, each at most 65533 bytes of comment.
    std::string out = jpeg.substr(0, 2);
    size_t need = bytes - jpeg.size();
    while (need > 0) {
        const size_t n = std::min<size_t>(65533, need > 4 ? need - 4 : 1);
        const size_t len = n + 2;
        out += char(0xFF);
        out += char(0xFE);
        out += char(len >> 8);
        out += char(len & 0xFF);
        out.append(n, 'x');
        need = need > n + 4 ? need - n - 4 : 0;
    }
    out += jpeg.substr(2);
    return out;
}

int pictureChannels(const Device &device)
{
    switch (device.spec().deviceType) {
    case 1:
        return 4; // DVR
    case 4:
        return 8; // NVR
    default:
        return 1;
    }
}

Snapshot takeSnapshot(const Device &device, int channel)
{
    const Faults &f = device.spec().faults;
    Snapshot s;
    s.delayMs = f.snapshotDelayMs;
    if (f.snapshot == "none")
        return s;
    s.available = true;
    if (f.snapshot == "notJpeg") {
        // What a broken camera sends with an image type: an error page.
        s.bytes = "<html><body>500 encoder not ready</body></html>\n";
        return s;
    }
    TestCardText t;
    t.hostName = device.netInfo().hostName;
    t.mac = device.mac();
    t.firmware = device.version();
    t.time = nowText(device.clockNow());
    t.channel = channel;
    s.bytes = testCardJpeg(t, 640, 360);
    if (f.snapshot == "tooLarge")
        s.bytes = paddedJpeg(s.bytes, kOversizeSnapshot);
    return s;
}

} // namespace devsim
