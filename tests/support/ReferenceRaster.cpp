/*
 * Makes pixel buffers from the GPU canvas or from cairo and compares two such buffers. Both
 * sources store four bytes a pixel, and the packed form used in differences reads as 0xAARRGGBB.
 * One comparison lists mismatches in flat areas only, the other counts them everywhere, edges
 * included. The list can then be turned into a short text for a failure message.
 */
#include "ReferenceRaster.hpp"

#include "engine/render2d/MetalCanvas.hpp"

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace velbo::test {

// The order matters: encoding is ended and the submission finished before its pixels are read. The
// result has the canvas's size; the list's own size is not consulted.
PixelBuffer renderList(MetalCanvas& canvas, const DisplayList& list) {
    auto submission = canvas.encodeFrame(list);
    canvas.endEncoding();
    submission->finish();
    PixelBuffer out(canvas.width(), canvas.height());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            auto p = submission->pixels->pixel(std::uint32_t(x), std::uint32_t(y));
            std::memcpy(out.row(y) + size_t(x) * 4, p.data(), 4);
        }
    return out;
}

// Replays the path into cairo, applies the style and copies the surface out before it is
// destroyed, so the caller owns no cairo object.
PixelBuffer cairoStroke(const Path& path, int width, int height, const ReferenceStroke& style) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Ten times finer than cairo's default of 0.1, so flattened curves stay close to the true
    // outline.
    cairo_set_tolerance(cr, 0.01);
    Point last{};
    path.forEach([&](Path::Verb verb, const Point* p) {
        switch (verb) {
        case Path::Verb::move: cairo_move_to(cr, p[0].x, p[0].y); break;
        case Path::Verb::line: cairo_line_to(cr, p[0].x, p[0].y); break;
        case Path::Verb::quad: {
            // Cairo has no quadratic curves, so the curve is raised to an equal cubic whose
            // controls lie two thirds of the way from each end to the quadratic control. From
            // (0,0) through (3,3) to (6,0) they are (2,2) and (4,2).
            Point c1 = last + (p[0] - last) * (2.0 / 3), c2 = p[1] + (p[0] - p[1]) * (2.0 / 3);
            cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p[1].x, p[1].y);
            break;
        }
        case Path::Verb::cubic: cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); break;
        case Path::Verb::close: cairo_close_path(cr); break;
        }
        double x, y;
        // Cairo is asked for the point because after a close it is the subpath's start, not the
        // last vertex given.
        cairo_get_current_point(cr, &x, &y);
        last = {x, y};
    });
    cairo_set_line_width(cr, style.width);
    cairo_set_line_cap(cr, style.cap == Path::LineCap::round    ? CAIRO_LINE_CAP_ROUND
                           : style.cap == Path::LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, style.join == Path::LineJoin::round    ? CAIRO_LINE_JOIN_ROUND
                            : style.join == Path::LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, style.miter);
    // An empty dash list passes a count of 0, which turns dashing off.
    cairo_set_dash(cr, style.dash.data(), static_cast<int>(style.dash.size()), style.offset);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_stroke(cr);
    // Cairo requires a flush before the surface memory is read directly.
    cairo_surface_flush(surface);
    PixelBuffer out(width, height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so they are copied one by one with its own stride.
    int stride = cairo_image_surface_get_stride(surface);
    // ARGB32 in native order is B, G, R, A in memory on this little-endian machine.
    for (int y = 0; y < height; ++y) std::memcpy(out.row(y), data + ptrdiff_t(y) * stride, out.stride());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

namespace {

// Bytes 10, 20, 30, FF in memory become 0xFF302010.
std::uint32_t pixel(const PixelBuffer& image, int x, int y) {
    const std::uint8_t* p = image.row(y) + size_t(x) * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

std::vector<PixelDifference> flatDifferences(const PixelBuffer& reference, const PixelBuffer& actual, int tolerance) {
    std::vector<PixelDifference> out;
    if (reference.width != actual.width || reference.height != actual.height) {
        // A size mismatch yields one entry at (-1, -1), so the list is not empty and no pixel is
        // read.
        out.push_back({-1, -1, 0, 0});
        return out;
    }
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            std::uint32_t r = pixel(reference, x, y);
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1 && flat; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    // Flatness means exact equality; the tolerance plays no part here. Neighbours
                    // outside the image are ignored, so a corner is judged by three.
                    if (nx >= 0 && ny >= 0 && nx < reference.width && ny < reference.height)
                        flat = pixel(reference, nx, ny) == r;
                }
            if (!flat) continue;
            std::uint32_t a = pixel(actual, x, y);
            for (int shift = 0; shift < 32; shift += 8) {
                // With tolerance 8, FF against F7 passes and FF against F6 is recorded. The break
                // keeps it to one entry per pixel.
                if (std::abs(int(r >> shift & 0xFF) - int(a >> shift & 0xFF)) > tolerance) {
                    out.push_back({x, y, r, a});
                    break;
                }
            }
        }
    return out;
}

// Walks both buffers in storage order up to the end of the shorter one, so the count is meaningful
// only for images of equal size.
std::size_t farPixels(const PixelBuffer& a, const PixelBuffer& b, int tolerance) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.bytes.size() && i + 3 < b.bytes.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int(a.bytes[i + c]) - int(b.bytes[i + c])) > tolerance) {
                ++count;
                break;
            }
    return count;
}

std::string describe(const std::vector<PixelDifference>& differences) {
    std::string text = std::to_string(differences.size()) + " flat pixels differ";
    // Six lines at most; the full count is already in the first line.
    for (size_t i = 0; i < differences.size() && i < 6; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d, %d): reference %08x, velbo %08x", differences[i].x, differences[i].y,
                      differences[i].reference, differences[i].actual);
        text += line;
    }
    return text;
}

} // namespace velbo::test
