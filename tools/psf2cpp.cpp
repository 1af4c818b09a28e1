// Build-time tool: turns a PSF console font (gzipped or not) into a C++ table
// of 256 8 x 16 glyphs in the PC's character order, code page 437.
//
//   psf2cpp OUT.h OUT.cpp FONT.psf[.gz]
//
// The font's unicode table says which glyph draws which code point; a code
// page 437 character the font cannot draw gets the '?' glyph.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRows = 16;

// The code point of each code page 437 character. 0 shows blank, as on the PC.
constexpr std::uint32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "psf2cpp: " << what << '\n';
    std::exit(1);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
    if (f == nullptr) Fail("cannot read " + path);
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    for (;;) {
        const int n = gzread(f, buf, sizeof buf);
        if (n < 0) Fail("cannot decompress " + path);
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    gzclose(f);
    return data;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

struct Psf {
    std::size_t glyph_count = 0;
    std::size_t glyph_bytes = 0;
    std::size_t glyphs_at = 0;
    std::map<std::uint32_t, std::size_t> glyph_of;  // code point -> glyph; empty: no table
};

Psf Parse(const std::vector<std::uint8_t>& d, const std::string& path) {
    Psf p;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        const std::uint8_t mode = d[2];
        p.glyph_count = (mode & 0x01) ? 512 : 256;
        p.glyph_bytes = d[3];
        p.glyphs_at = 4;
        if (p.glyph_bytes != kRows) Fail(path + ": glyphs are not 8 x 16");
        std::size_t at = p.glyphs_at + p.glyph_count * p.glyph_bytes;
        if (at > d.size()) Fail(path + ": truncated");
        if (mode & 0x02) {
            // Per glyph: 16-bit code points, 0xFFFE starts sequences, 0xFFFF ends.
            std::size_t g = 0;
            bool in_sequence = false;
            while (g < p.glyph_count && at + 1 < d.size()) {
                const std::uint32_t u = static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8;
                at += 2;
                if (u == 0xFFFF) {
                    ++g;
                    in_sequence = false;
                } else if (u == 0xFFFE) {
                    in_sequence = true;
                } else if (!in_sequence) {
                    p.glyph_of.emplace(u, g);
                }
            }
        }
        return p;
    }
    if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
        const std::uint32_t header = Le32(d, 8);
        const std::uint32_t flags = Le32(d, 12);
        p.glyph_count = Le32(d, 16);
        p.glyph_bytes = Le32(d, 20);
        const std::uint32_t height = Le32(d, 24);
        const std::uint32_t width = Le32(d, 28);
        if (width != 8 || height != kRows || p.glyph_bytes != kRows) Fail(path + ": glyphs are not 8 x 16");
        p.glyphs_at = header;
        std::size_t at = p.glyphs_at + p.glyph_count * p.glyph_bytes;
        if (at > d.size()) Fail(path + ": truncated");
        if (flags & 0x01) {
            // Per glyph: UTF-8 code points, 0xFE starts sequences, 0xFF ends.
            std::size_t g = 0;
            bool in_sequence = false;
            while (g < p.glyph_count && at < d.size()) {
                const std::uint8_t b = d[at];
                if (b == 0xFF) {
                    ++g;
                    in_sequence = false;
                    ++at;
                    continue;
                }
                if (b == 0xFE) {
                    in_sequence = true;
                    ++at;
                    continue;
                }
                std::uint32_t u = b;
                std::size_t more = 0;
                if (b >= 0xF0) {
                    u = b & 0x07u;
                    more = 3;
                } else if (b >= 0xE0) {
                    u = b & 0x0Fu;
                    more = 2;
                } else if (b >= 0xC0) {
                    u = b & 0x1Fu;
                    more = 1;
                }
                ++at;
                for (; more > 0 && at < d.size(); --more) u = u << 6 | (d[at++] & 0x3Fu);
                if (!in_sequence) p.glyph_of.emplace(u, g);
            }
        }
        return p;
    }
    Fail(path + ": not a PSF font");
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: psf2cpp OUT.h OUT.cpp FONT.psf[.gz]");
    const std::string out_h = argv[1];
    const std::string out_cpp = argv[2];
    const std::string path = argv[3];
    const std::vector<std::uint8_t> data = ReadAll(path);
    const Psf psf = Parse(data, path);

    auto glyph_for = [&](std::uint32_t u, std::size_t& g) {
        if (psf.glyph_of.empty()) {
            // No table: the font is in the PC's order already.
            return false;
        }
        auto it = psf.glyph_of.find(u);
        if (it == psf.glyph_of.end()) return false;
        g = it->second;
        return true;
    };
    std::size_t question = '?';
    glyph_for('?', question);

    std::ostringstream o;
    std::string missing;
    o << "// Generated by tools/psf2cpp from " << path << ". Do not edit.\n";
    const std::size_t slash = out_h.find_last_of('/');
    o << "#include \"" << (slash == std::string::npos ? out_h : out_h.substr(slash + 1)) << "\"\n\n";
    o << "namespace consolefont {\n\nconst std::uint8_t kGlyphs[256][16] = {\n";
    for (std::size_t c = 0; c < 256; ++c) {
        std::size_t g = c;
        if (!psf.glyph_of.empty() && !glyph_for(kCp437[c], g)) {
            g = question;
            missing += ' ' + std::to_string(c);
        }
        if (g >= psf.glyph_count) Fail(path + ": glyph out of range");
        o << "    {";
        for (std::size_t r = 0; r < kRows; ++r) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", data[psf.glyphs_at + g * psf.glyph_bytes + r]);
            o << hex << (r + 1 < kRows ? ", " : "");
        }
        o << "},  // " << c << "\n";
    }
    o << "};\n";
    if (!missing.empty()) o << "// Not in the font, drawn as '?':" << missing << "\n";
    o << "\n}  // namespace consolefont\n";

    Write(out_h,
          "// Generated by tools/psf2cpp. Do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
          "namespace consolefont {\n\n// 256 glyphs in code page 437 order; a row a byte, bit 7 leftmost.\n"
          "extern const std::uint8_t kGlyphs[256][16];\n\n}  // namespace consolefont\n");
    Write(out_cpp, o.str());
    return 0;
}
