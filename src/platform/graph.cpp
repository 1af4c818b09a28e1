/*
 * Draws in colours 0 to 3 into the shared pixel store: lines, boxes, ellipses and stroked text all
 * end in Plot, the one place that clips. Pen position, colour and text style sit in one Drawing
 * record, which InitGraph resets. The drawing calls only change memory; of the functions here,
 * InitGraph alone pumps events. Failures wait in last_error until GraphResult takes them.
 */
#include "graph.h"

#include <cstdlib>

#include "events.h"
#include "font.h"
#include "parts.h"
#include "textscreen.h"
#include "video.h"

namespace {

static_assert(Drawing{}.text_font == SmallFont && GraphPart{}.last_error == grOk);
Drawing& draw = parts.graph.draw;
std::int32_t& last_error = parts.graph.last_error;

bool OnScreen(int x, int y) { return x >= 0 && x < ScreenWidth && y >= 0 && y < ScreenHeight; }

void Plot(int x, int y, int c) {
    if (!OnScreen(x, y)) return;
    video.pixels[static_cast<std::size_t>(y * ScreenWidth + x)] = static_cast<std::uint8_t>(c & 3);
    RowWritten(y);
}

}  // namespace

const PixelStore& Pixels() { return video.pixels; }

int RegisterDriver(Driver d) {
    // The drivers are part of the program; only CGA is ever opened.
    if (d < CGA || d > PC3270) return last_error = grInvalidDriver;
    // Success leaves last_error alone, so an earlier failure still waits for GraphResult.
    return grOk;
}

int RegisterFont(FontId f) {
    if (!strokefont::Load(f)) return last_error = grInvalidFont;
    return f;
}

// Reading clears the error: a second call in a row gives grOk, so a caller needing the code twice
// must keep it.
int GraphResult() {
    const int e = last_error;
    last_error = grOk;
    return e;
}

std::string_view GraphErrorMsg(int code) {
    switch (code) {
        case grOk: return "No error";
        case grInvalidDriver: return "Invalid device driver file";
        case grFontNotFound: return "Font file not found";
        case grInvalidFont: return "Invalid font file";
        default: return "Graphics error";
    }
}

// A refused mode returns before the pixels, the drawing state or the screen mode change.
void InitGraph(std::int16_t& gd, std::int16_t& gm, std::string_view /*path*/) {
    if (gd != CGA || gm != CGAC1) {
        last_error = grInvalidDriver;
        return;
    }
    video.pixels.fill(0);
    AllRowsWritten();
    draw = Drawing{};
    video.graphics = true;
    // Shows the blank graphics screen at once and takes the input due; a Quit among it ends the
    // program inside this call.
    PumpEvents();
}

void CloseGraph() {
    video.graphics = false;
    // Setting the text mode again clears it, as the video BIOS does.
    ClrScr();
}

bool InGraphics() { return video.graphics; }

void ClearDevice() {
    video.pixels.fill(0);
    AllRowsWritten();
    draw.cur_x = draw.cur_y = 0;
}

void SetColor(int c) { draw.color = c & 3; }
int GetColor() { return draw.color; }

void PutPixel(int x, int y, int c) { Plot(x, y, c); }

unsigned GetPixel(int x, int y) {
    // Deliberate: off the screen reads lit, so no rider ever rides out of the frame.
    if (!OnScreen(x, y)) return 3;
    return video.pixels[static_cast<std::size_t>(y * ScreenWidth + x)];
}

// Bresenham's line in integers, both ends included; equal ends give one pixel, which the fonts use
// for dots. From (0,0) to (3,1) err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
void Line(int x1, int y1, int x2, int y2) {
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        Plot(x1, y1, draw.color);
        if (x1 == x2 && y1 == y2) break;
        // Both tests need the value from before either step, so one pass can move diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void Rectangle(int x1, int y1, int x2, int y2) {
    Line(x1, y1, x2, y1);
    Line(x2, y1, x2, y2);
    Line(x2, y2, x1, y2);
    Line(x1, y2, x1, y1);
}

void Circle(int x, int y, int r) {
    if (r < 0) return;
    // The pixels stand 1.2 times as tall as wide on the 4:3 picture, so the
    // vertical radius is five sixths of the horizontal one.
    const int rx = r;
    // Rounds to nearest: r = 10 gives 53 / 6 = 8.
    const int ry = (r * 5 + 3) / 6;
    if (rx == 0 || ry == 0) {
        for (int i = -rx; i <= rx; ++i) Plot(x + i, y, draw.color);
        return;
    }
    auto plot4 = [&](int px, int py) {
        Plot(x + px, y + py, draw.color);
        Plot(x - px, y + py, draw.color);
        Plot(x + px, y - py, draw.color);
        Plot(x - px, y - py, draw.color);
    };
    // Midpoint ellipse, in 64-bit to stay exact for any radius.
    const long long a2 = static_cast<long long>(rx) * rx;
    const long long b2 = static_cast<long long>(ry) * ry;
    long long px = 0;
    long long py = ry;
    long long d = b2 - a2 * ry + a2 / 4;
    // While the arc is flatter than a diagonal, x moves every pass and y drops only when the
    // midpoint is not inside the ellipse.
    while (b2 * px < a2 * py) {
        plot4(static_cast<int>(px), static_cast<int>(py));
        if (d < 0) {
            d += b2 * (2 * px + 3);
        } else {
            d += b2 * (2 * px + 3) + a2 * (2 - 2 * py);
            --py;
        }
        ++px;
    }
    // Restarts the decision value at the midpoint (px + 1/2, py - 1), since from here y moves
    // every pass and x only sometimes.
    d = b2 * (2 * px + 1) * (2 * px + 1) / 4 + a2 * (py - 1) * (py - 1) - a2 * b2;
    while (py >= 0) {
        plot4(static_cast<int>(px), static_cast<int>(py));
        if (d > 0) {
            d += a2 * (3 - 2 * py);
        } else {
            d += b2 * (2 * px + 2) + a2 * (3 - 2 * py);
            ++px;
        }
        --py;
    }
}

void MoveTo(int x, int y) {
    draw.cur_x = x;
    draw.cur_y = y;
}

void LineRel(int dx, int dy) {
    // Line leaves the pen where it was, so the move follows separately, even off the screen.
    Line(draw.cur_x, draw.cur_y, draw.cur_x + dx, draw.cur_y + dy);
    draw.cur_x += dx;
    draw.cur_y += dy;
}

int GetX() { return draw.cur_x; }

// The font number is not checked here: an unknown one measures 0 and draws nothing.
void SetTextStyle(int font, int /*dir*/, int size) {
    draw.text_font = font;
    draw.text_size = size < 1 ? 1 : (size > 10 ? 10 : size);
}

unsigned TextWidth(std::string_view s) { return strokefont::Width(draw.text_font, draw.text_size, s); }
unsigned TextHeight(std::string_view /*s*/) { return strokefont::Height(draw.text_font, draw.text_size); }

// With Line as the callback, text takes the current colour and Plot's clipping; the pen stays put.
void OutTextXY(int x, int y, std::string_view s) { strokefont::Draw(draw.text_font, draw.text_size, x, y, s, Line); }
