// Build-time tool: turns Hershey .jhf font files into C++ tables, so the game
// carries its stroked fonts inside the binary.
//
//   hershey2cpp OUT.h OUT.cpp NAME=FILE.jhf [NAME=FILE.jhf ...]
//
// Each font becomes kStrokeFonts[i] in the order given, holding the glyphs
// of ASCII 32..126.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr int kGlyphCount = kLastChar - kFirstChar + 1;
constexpr int kPenUp = -128;

struct Vertex {
    int x = 0;
    int y = 0;
};

struct Glyph {
    int declared = 0;  // the vertex count of the record, the bearings included
    int left = 0;
    int right = 0;
    std::vector<Vertex> verts;  // x == kPenUp lifts the pen
};

struct Font {
    std::string name;
    std::string path;
    std::vector<Glyph> glyphs;
    int top = 0;       // highest point of any letter or digit
    int baseline = 0;  // where capitals stand
    int bottom = 0;    // lowest point of any glyph
};

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "hershey2cpp: " << what << '\n';
    std::exit(1);
}

int Coord(char c, const std::string& where) {
    if (c < '!' || c > '~') Fail(where + ": bad coordinate character");
    return c - 'R';
}

std::vector<Glyph> ReadJhf(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        lines.push_back(l);
    }
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string& head = lines[i];
        if (head.find_first_not_of(' ') == std::string::npos) {
            ++i;
            continue;
        }
        const std::string where = path + ":" + std::to_string(i + 1);
        if (head.size() < 10) Fail(where + ": record too short");
        const std::string count_field = head.substr(5, 3);
        if (count_field.find_first_not_of(" 0123456789") != std::string::npos) Fail(where + ": bad vertex count");
        const int count = std::atoi(count_field.c_str());
        if (count < 1) Fail(where + ": no bearings");
        std::string body = head.substr(8);
        ++i;
        // Long records go on over the next lines.
        while (body.size() < static_cast<std::size_t>(2 * count)) {
            if (i >= lines.size()) Fail(where + ": record ends early");
            body += lines[i++];
        }
        if (body.find_first_not_of(' ', static_cast<std::size_t>(2 * count)) != std::string::npos)
            Fail(where + ": more vertices than counted");
        Glyph g;
        g.declared = count;
        g.left = Coord(body[0], where);
        g.right = Coord(body[1], where);
        for (int v = 1; v < count; ++v) {
            const char cx = body[static_cast<std::size_t>(2 * v)];
            const char cy = body[static_cast<std::size_t>(2 * v + 1)];
            if (cx == ' ' && cy == 'R') {
                g.verts.push_back({kPenUp, 0});
            } else {
                g.verts.push_back({Coord(cx, where), Coord(cy, where)});
            }
        }
        glyphs.push_back(std::move(g));
    }
    if (glyphs.size() < static_cast<std::size_t>(kGlyphCount))
        Fail(path + ": " + std::to_string(glyphs.size()) + " glyphs, need ASCII 32..126");
    glyphs.resize(kGlyphCount);
    return glyphs;
}

void Repair(Font& f) {
    for (int c = kFirstChar; c <= kLastChar; ++c) {
        Glyph& g = f.glyphs[static_cast<std::size_t>(c - kFirstChar)];
        int lo = 1000, hi = -1000;
        for (const Vertex& v : g.verts) {
            if (v.x == kPenUp) continue;
            lo = std::min(lo, v.x);
            hi = std::max(hi, v.x);
        }
        if (lo > hi) continue;
        // Some records carry no advance (the triplex J has both bearings at
        // -8): give those the usual two units either side of the strokes.
        if (g.right <= g.left) {
            g.left = lo - 2;
            g.right = hi + 2;
        }
        if (lo < g.left || hi > g.right) Fail(f.path + ": '" + std::string(1, static_cast<char>(c)) + "' outside its bearings");
    }
}

void Measure(Font& f) {
    auto extent = [&](char c, int& lo, int& hi) {
        for (const Vertex& v : f.glyphs[static_cast<std::size_t>(c - kFirstChar)].verts) {
            if (v.x == kPenUp) continue;
            lo = std::min(lo, v.y);
            hi = std::max(hi, v.y);
        }
    };
    int lo = 1000, hi = -1000;
    for (char c = '0'; c <= '9'; ++c) extent(c, lo, hi);
    for (char c = 'A'; c <= 'Z'; ++c) extent(c, lo, hi);
    for (char c = 'a'; c <= 'z'; ++c) extent(c, lo, hi);
    f.top = lo;
    int hlo = 1000, hhi = -1000;
    extent('H', hlo, hhi);
    if (hlo > hhi) Fail(f.path + ": 'H' is empty");
    f.baseline = hhi;
    for (char c = static_cast<char>(kFirstChar); c <= static_cast<char>(kLastChar); ++c) extent(c, lo, hi);
    f.bottom = hi;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) Fail("cannot write " + path);
}

std::string Header() {
    return R"(// Generated by tools/hershey2cpp from the Hershey font data. Do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strokefont::data {

constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr std::int8_t kPenUp = -128;  // in x: lift the pen

struct Glyph {
    std::uint16_t first;   // index of its first vertex
    std::uint8_t count;    // vertices, pen-ups included
    std::uint8_t declared; // vertex count of the source record, bearings included
    std::int8_t left;      // bearings: the advance is right - left
    std::int8_t right;
};

struct Font {
    const char* name;
    const Glyph* glyphs;
    std::size_t glyph_count;
    const std::int8_t* xy;  // vertex pairs
    std::size_t vertex_count;
    std::int8_t top;       // highest point of any letter or digit
    std::int8_t baseline;  // where capitals stand
    std::int8_t bottom;    // lowest point of any glyph
};

extern const Font kStrokeFonts[];
extern const std::size_t kStrokeFontCount;

}  // namespace strokefont::data
)";
}

std::string Source(const std::string& header_name, const std::vector<Font>& fonts) {
    std::ostringstream o;
    o << "// Generated by tools/hershey2cpp from the Hershey font data. Do not edit.\n"
      << "#include \"" << header_name << "\"\n\nnamespace strokefont::data {\nnamespace {\n\n";
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        const Font& font = fonts[f];
        o << "// " << font.name << ": " << font.path << "\n";
        std::ostringstream glyphs;
        std::ostringstream xy;
        std::size_t n = 0;
        for (std::size_t g = 0; g < font.glyphs.size(); ++g) {
            const Glyph& gl = font.glyphs[g];
            if (n + gl.verts.size() > 65535 || gl.verts.size() > 255 || gl.declared > 255) Fail(font.path + ": font too large");
            glyphs << "    {" << n << ", " << gl.verts.size() << ", " << gl.declared << ", " << gl.left << ", " << gl.right
                   << "},  // " << static_cast<int>(kFirstChar + static_cast<int>(g)) << "\n";
            xy << "   ";
            for (const Vertex& v : gl.verts) xy << ' ' << v.x << ", " << v.y << ',';
            xy << "\n";
            n += gl.verts.size();
        }
        o << "constexpr Glyph kGlyphs" << f << "[] = {\n" << glyphs.str() << "};\n";
        o << "constexpr std::int8_t kXY" << f << "[] = {\n" << xy.str() << "    0, 0,  // keeps the table non-empty\n};\n\n";
    }
    o << "}  // namespace\n\nconst Font kStrokeFonts[] = {\n";
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        const Font& font = fonts[f];
        std::size_t n = 0;
        for (const Glyph& gl : font.glyphs) n += gl.verts.size();
        o << "    {\"" << font.name << "\", kGlyphs" << f << ", " << font.glyphs.size() << ", kXY" << f << ", " << n << ", "
          << font.top << ", " << font.baseline << ", " << font.bottom << "},\n";
    }
    o << "};\nconst std::size_t kStrokeFontCount = " << fonts.size() << ";\n\n}  // namespace strokefont::data\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) Fail("usage: hershey2cpp OUT.h OUT.cpp NAME=FILE.jhf...");
    const std::string out_h = argv[1];
    const std::string out_cpp = argv[2];
    std::vector<Font> fonts;
    for (int a = 3; a < argc; ++a) {
        const std::string arg = argv[a];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) Fail("expected NAME=FILE, got " + arg);
        Font f;
        f.name = arg.substr(0, eq);
        f.path = arg.substr(eq + 1);
        f.glyphs = ReadJhf(f.path);
        Repair(f);
        Measure(f);
        fonts.push_back(std::move(f));
    }
    const std::size_t slash = out_h.find_last_of('/');
    Write(out_h, Header());
    Write(out_cpp, Source(slash == std::string::npos ? out_h : out_h.substr(slash + 1), fonts));
    return 0;
}
