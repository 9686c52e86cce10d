// Decodes a JPEG with libjpeg for the tests: its size and pixels, or why it is no picture. A
// decoding error comes back as text, never as an exit.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegcheck
{

struct Picture {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; ///< width * height * 3
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

namespace detail
{
struct Error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};
inline void onError(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<Error *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}
inline void quiet(j_common_ptr, int) {}
} // namespace detail

inline Picture decode(const std::string &bytes)
{
    Picture p;
    jpeg_decompress_struct cinfo{};
    detail::Error err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::onError;
    err.mgr.emit_message = detail::quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        p = Picture();
        p.error = err.text;
        return p;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    p.width = int(cinfo.output_width);
    p.height = int(cinfo.output_height);
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &p.rgb[size_t(cinfo.output_scanline) * size_t(p.width) * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    p.ok = true;
    return p;
}

} // namespace jpegcheck
