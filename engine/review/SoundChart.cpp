/*
 * Draws an analysed audio review with Cairo and hands it out as pixels or PNG bytes. Both public
 * calls go through paint, which checks the plot data, allocates the surface and draws the header,
 * one row per layer, the time axis, the spectrum and the legend. Times map to one horizontal
 * scale, 1440 pixels wide from pixel 154, so onsets, silences and events line up with each other.
 * Painter and the bar outlines share the context's current path, so a path added to it must be
 * filled before the next fill or text call.
 */
#include "SoundChart.hpp"

#include "SoundReview.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/render2d/TextLayout.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace velbo {

namespace {

struct Colour {
    double r, g, b;
};

constexpr Colour background{18, 18, 17};
constexpr Colour bright{244, 243, 238};
constexpr Colour muted{191, 187, 180};
constexpr Colour accent{244, 154, 123};

// Every text of the chart: the CJK face for the Simplified Chinese labels, shaped and
// outlined by the project's own text layout.
constexpr const char* family = "'Noto Sans CJK SC'";

struct Role {
    const char* label;
    Colour colour;
};

// A role outside the four listed, "mix" included, gets the last label, in the master's colour.
Role roleOf(const std::string& role) {
    if (role == "master") return {"母带", {244, 154, 123}};
    if (role == "voice") return {"人声", {141, 199, 176}};
    if (role == "music") return {"音乐", {153, 173, 230}};
    if (role == "effects") return {"音效", {224, 163, 163}};
    return {"混音", {244, 154, 123}};
}

// The 256 colours of spectrum levels, interpolated between six stops.
std::array<std::uint32_t, 256> palette() {
    static constexpr std::array<Colour, 6> stops{{{15, 16, 24}, {42, 49, 98}, {123, 75, 128}, {228, 117, 92}, {255, 214, 128}, {255, 255, 228}}};
    std::array<std::uint32_t, 256> out{};
    for (int k = 0; k < 256; ++k) {
        double b = k * 5.0 / 255;
        // Capped at 4 so that k = 255, where b is 5, blends stops 4 and 5 with f = 1 and lands on
        // the last stop instead of reading past it. For k = 100, b is about 1.96, so red is 0.04 ×
        // 42 + 0.96 × 123, about 119.8, cut to 119.
        int j = std::min(4, static_cast<int>(std::floor(b)));
        double f = b - j;
        auto channel = [&](double Colour::*c) {
            double v = (1 - f) * stops[static_cast<std::size_t>(j)].*c + f * stops[static_cast<std::size_t>(j + 1)].*c;
            return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
        };
        // Alpha is full, so these words are valid premultiplied ARGB32 as they stand.
        out[static_cast<std::size_t>(k)] = 0xFF000000u | channel(&Colour::r) << 16 | channel(&Colour::g) << 8 | channel(&Colour::b);
    }
    return out;
}

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Borrows the context, which must outlive it. fill and text each end in cairo_fill, which clears
// the path but leaves the colour and fill rule set.
class Painter {
public:
    explicit Painter(cairo_t* cr) : cr_(cr) {}

    void fill(double x, double y, double w, double h, Colour c, double alpha = 1) {
        source(c, alpha);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_fill(cr_);
    }

    // One line of text with its baseline starting at (x, y), or ending at x when `right`.
    void text(const std::string& content, double size, Colour c, double x, double y, bool right = false) {
        auto line = layout_.line(content, std::to_string(static_cast<int>(size)) + "px " + family, 0);
        Path path = line->path(x, y, right ? std::optional<std::string_view>("right") : std::nullopt, std::nullopt,
                               std::nullopt, [](const std::shared_ptr<const PixelBuffer>&, const Rect&) {});
        append(path);
        source(c, 1);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }

    void source(Colour c, double alpha) { cairo_set_source_rgba(cr_, c.r / 255, c.g / 255, c.b / 255, alpha); }

private:
    // Walks verbs and points side by side: move and line take one point, quad two, cubic three,
    // close none. current follows the last end point because the quad case needs it.
    void append(const Path& path) {
        const Point* p = path.points().data();
        Point current{0, 0};
        for (Path::Verb verb : path.verbs()) {
            switch (verb) {
            case Path::Verb::move:
                cairo_move_to(cr_, p->x, p->y);
                current = *p++;
                break;
            case Path::Verb::line:
                cairo_line_to(cr_, p->x, p->y);
                current = *p++;
                break;
            case Path::Verb::quad: {
                Point c = p[0], e = p[1];
                // Cairo has no quadratic curve, so the control point becomes two, each two thirds
                // of the way to it from one end: 0, 3, 6 along x gives cubic controls 2 and 4.
                cairo_curve_to(cr_, current.x + 2.0 / 3 * (c.x - current.x), current.y + 2.0 / 3 * (c.y - current.y),
                               e.x + 2.0 / 3 * (c.x - e.x), e.y + 2.0 / 3 * (c.y - e.y), e.x, e.y);
                current = e;
                p += 2;
                break;
            }
            case Path::Verb::cubic:
                cairo_curve_to(cr_, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
                current = p[2];
                p += 3;
                break;
            case Path::Verb::close:
                cairo_close_path(cr_);
                break;
            }
        }
    }

    cairo_t* cr_;
    TextLayout layout_;
};

// A rectangle with elliptic corners rx × ry, added to the current path.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    // Scaling by 0 would give Cairo a singular matrix and put the context in an error state.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A unit arc under a scaled matrix makes the ellipse; the restore ends the scaling, while path
    // points already added stay put.
    auto corner = [&](double cx, double cy, double start) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, start, start + M_PI / 2);
        cairo_restore(cr);
    };
    // Without a new sub-path, the first arc would be joined by a line to the bar before it. The
    // later arcs rely on that joining for the straight sides.
    cairo_new_sub_path(cr);
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface paint(const SoundReview& review) {
    const auto& report = review.report;
    const std::size_t n = report.layers.size();
    const std::size_t columns = SoundReview::chartColumns;
    // These sizes bound the unchecked indexing further down, into waveforms by layer and column
    // and into the spectrum by 180 rows.
    if (review.waveforms.size() != n || review.spectrum.size() != columns * 180) throw RuzodiError("Missing audio chart data");
    for (const auto& row : review.waveforms)
        if (row.size() != columns) throw RuzodiError("Missing audio chart data");

    const int h = SoundChart::height(n);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SoundChart::width, h), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw RuzodiError("Cannot allocate audio chart");
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw RuzodiError("Cannot allocate audio chart");
    Painter draw(cr);
    draw.fill(0, 0, SoundChart::width, h, background);

    const double from = report.from, span = report.to - report.from;
    // Seconds to pixels: for a range of 10 to 20, 15 falls at 154 + 5 × 1440 / 10 = 874. span must
    // not be 0.
    auto x = [&](double s) { return 154 + (s - from) * 1440 / span; };

    draw.text("声音检查", 28, bright, 24, 47);
    std::string summary = (report.integratedLUFS ? format("%.1f LUFS", *report.integratedLUFS) : "— LUFS") + "     " +
                          (report.truePeakDBTP ? format("%.1f dBTP", *report.truePeakDBTP) : "— dBTP") + "     " +
                          std::to_string(report.clippedSamples) + " 个近满幅样本     " + std::to_string(report.silences.size()) + " 段静音";
    draw.text(summary, 23, bright, 178, 46);
    draw.text("Velbo     48 kHz", 20, muted, 1594, 46, true);

    for (std::size_t i = 0; i < n; ++i) {
        const SoundReview::Lane& layer = report.layers[i];
        const double y = 114 + 113.0 * static_cast<double>(i);
        const Role role = roleOf(layer.role);
        const Colour c = role.colour;
        draw.text(role.label, 27, c, 24, y + 45);
        if (layer.reference) draw.text("参考", 19, muted, 88, y + 43);
        draw.text(layer.peakDBFS ? format("%.1f dBFS", *layer.peakDBFS) : "静音", 21, muted, 24, y + 77);
        draw.fill(154, y, 1440, 100, c, 0.065);
        // Silences belong to the whole programme, which analyze stores as the first layer, so only
        // that row is shaded.
        if (i == 0)
            for (const auto& silence : report.silences) draw.fill(x(silence.from), y, x(silence.to) - x(silence.from), 100, accent, 0.12);
        draw.fill(154, y + 54, 1440, 1, c, 0.27);

        std::vector<double> half(columns, 0);
        for (std::size_t j = 0; j < columns; ++j) {
            float v = review.waveforms[i][j];
            // Negated so that NaN is skipped as well; infinity needs its own test.
            if (!(v > 0.001f) || !std::isfinite(v)) continue;
            // A power curve lifts quiet sound: 1 reaches the full 42 pixels each way, while 0.01
            // gives 0.19, then 0.12, or about 5 pixels instead of less than one.
            double a = (std::pow(std::min(static_cast<double>(v), 1.0), 0.36) - 0.08) / 0.92;
            if (a < 0) continue;
            half[j] = 42 * a;
            if (half[j] > 0) draw.fill(154 + static_cast<double>(j), y + 54 - half[j], 1, 2 * half[j], c, 0.25);
        }
        // Caps: one rounded bar per six columns at their largest height.
        for (std::size_t g = 0; g < columns; g += 6) {
            double m = *std::max_element(half.begin() + static_cast<std::ptrdiff_t>(g),
                                         half.begin() + static_cast<std::ptrdiff_t>(std::min(g + 6, columns)));
            // Each bar is 4 pixels wide inside its 6. The vertical radius shrinks with m so that
            // the corners of a bar lower than 4 pixels do not overlap.
            if (m > 0) roundedRectangle(cr, 154 + static_cast<double>(g) + 1, y + 54 - m, 4, 2 * m, 2, std::min(m, 2.0));
        }
        // Fills the row's bars in one call. The onset marks below use the same path, so this has
        // to come first.
        draw.source(c, 1);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        for (double s : layer.onsets) draw.fill(x(s), y + 2, 2, 7, c, 0.82);
    }

    for (int k = 0; k <= 6; ++k) {
        double t = from + span * k / 6;
        // Rounded to hundredths before splitting, so the carry is right: 59.999 becomes 6000 and
        // prints 01:00.00, and 83.456 prints 01:23.46.
        long long c = std::llround(t * 100);
        char label[48];
        std::snprintf(label, sizeof label, "%02lld:%02lld.%02lld", c / 6000, (c / 100) % 60, c % 100);
        double xk = 154 + 240.0 * k;
        if (k == 0) draw.text(label, 23, muted, xk, 94);
        else if (k < 6) draw.text(label, 23, muted, xk - 46, 94);
        else draw.text(label, 23, muted, 1594, 94, true);
        draw.fill(xk, 105, 1, 113.0 * static_cast<double>(n) - 4, bright, 0.13);
    }
    if (report.alignment)
        for (const auto& event : *report.alignment) draw.fill(x(event.time), 106, 3, 7, bright);

    // Top of the spectrum, below the rows: 231 for one layer, whose row ends at 214.
    const int s = 113 * static_cast<int>(n) + 118;
    draw.text("20 kHz", 21, muted, 24, s + 18);
    draw.text("2 kHz", 21, muted, 24, s + 66);
    draw.text("200 Hz", 21, muted, 24, s + 126);
    draw.text("20 Hz", 21, muted, 24, s + 178);
    // The spectrum lands pixel for pixel, so it is written straight into the surface.
    cairo_surface_flush(surface.get());
    // Direct access needs the flush before it, which finishes Cairo's pending drawing, and the
    // mark_dirty after the loop, which tells Cairo that the pixels changed.
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) throw RuzodiError("Cannot draw spectrum");
    const auto colours = palette();
    for (int r = 0; r < 180; ++r) {
        // The stride counts bytes, so the row is found on the byte pointer; the 154 added after
        // the cast counts pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(s + r) * stride) + 154;
        for (std::size_t col = 0; col < columns; ++col) row[col] = colours[review.spectrum[static_cast<std::size_t>(r) * columns + col]];
    }
    cairo_surface_mark_dirty(surface.get());

    draw.fill(154, h - 35, 4, 16, bright);
    draw.text("时间轴事件", 22, muted, 170, h - 19);
    draw.fill(328, h - 35, 4, 16, accent);
    draw.text("各轨起音", 22, muted, 344, h - 19);
    draw.text("频谱 · 导出混音", 22, muted, 1594, h - 19, true);
    cairo_surface_flush(surface.get());
    // Cairo keeps an error once it has occurred and ignores later drawing, so one check here
    // covers the calls made on cr.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw RuzodiError("Cannot create audio chart");
    return surface;
}

} // namespace

PixelBuffer SoundChart::draw(const SoundReview& review, bool embedded) {
    Surface surface = paint(review);
    const int top = embedded ? 62 : 0;
    const int h = cairo_image_surface_get_height(surface.get());
    PixelBuffer out(width, h - top);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo picks its own stride, which may differ from the buffer's, so the rows are copied one
    // by one.
    const int stride = cairo_image_surface_get_stride(surface.get());
    // ARGB32 in native order is BGRA in memory on the little-endian machines we build for.
    for (int y = 0; y < out.height; ++y) std::memcpy(out.row(y), data + static_cast<std::ptrdiff_t>(y + top) * stride, out.stride());
    return out;
}

std::vector<std::uint8_t> SoundChart::png(const SoundReview& review) {
    Surface surface = paint(review);
    std::vector<std::uint8_t> bytes;
    // Captures nothing, so it converts to the C callback Cairo expects; the vector arrives through
    // the closure pointer and grows with each chunk.
    auto sink = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), sink, &bytes);
    if (status == CAIRO_STATUS_NO_MEMORY) throw RuzodiError("Cannot encode audio chart");
    if (status != CAIRO_STATUS_SUCCESS) throw RuzodiError("Invalid audio chart image");
    return bytes;
}

} // namespace velbo
