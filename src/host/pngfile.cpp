#include "pngfile.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

// libpng's own answers print on stderr; the caller reports a failure once,
// in its own words.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Ignore(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(const std::string& path, const std::uint32_t* rgb, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    // Made before the setjmp: a longjmp passes no destructor.
    std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            row[static_cast<std::size_t>(x) * 3 + 0] = static_cast<png_byte>(px >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(px >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(px);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A write that failed in the buffer shows at the latest here.
    const bool written = std::ferror(fp) == 0;
    return std::fclose(fp) == 0 && written;
}
