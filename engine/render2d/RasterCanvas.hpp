#pragma once

#include "DisplayList.hpp"

#include "engine/base/WorkerGroup.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

// The vector canvas drawn on the CPU, for devices that rasterise in software anyway:
// the same display list the GPU canvas draws, split into bands of rows drawn across the
// cores. It draws only what it draws as the GPU canvas does (the same coverage rules);
// a list with anything else is left to the GPU canvas. Like the GPU canvas's
// multisampled target, it paints paths and clips per sample (four to a pixel) and
// averages them at the end, so edges that coincide or abut leave no seam; simple
// shapes and shape batches paint their own coverage, as there.
class RasterCanvas {
public:
    // `threads` 0: one per core (at most 8); 1: all on the calling thread.
    RasterCanvas(int width, int height, int threads = 0);
    ~RasterCanvas();
    RasterCanvas(const RasterCanvas&) = delete;
    RasterCanvas& operator=(const RasterCanvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether every draw of `list` is one this canvas can draw.
    static bool draws(const DisplayList& list);

    // Draws `list` (of this canvas's size) into `pixels`: BGRA, premultiplied, `stride`
    // bytes per row, every pixel written. Blocks until done. Meant for lists `draws`
    // accepts; draws it would refuse are left out.
    void draw(const DisplayList& list, std::uint8_t* pixels, std::size_t stride);

    // What one frame's draws become before the bands draw them, and what each band keeps
    // between frames; defined with the drawing.
    struct Prepared;
    struct Edge;
    struct Outline;
    struct Instance;
    struct Band;

private:
    void prepare(const DisplayList& list, size_t first);
    // A shape batch's instances that reach the target; false when none does.
    bool prepareBatch(const DisplayList::Draw& draw, Prepared& prepared);
    Outline outline(const DisplayList::Range& fan, const Rect& cover, bool evenOdd,
                    const std::vector<DisplayList::Vec2>& points);
    // Finds which samples of rows [top, bottom) lie inside `outline`: calls visit(y,
    // counts) for each row with any, `counts` as Band::counts describes, indexed by
    // pixel x, to be summed and zeroed by the visitor over the outline's pixels.
    template <typename Visit>
    void sampleRows(const Outline& outline, int top, int bottom, Band& band, Visit&& visit) const;
    // Draws band `band` on worker `thread`.
    void drawBand(int band, int thread, std::uint8_t* pixels, std::size_t stride);
    // Rows [top, bottom) of the band; `clipSamples`: the current clip's sample bits for
    // the band's rows, or none.
    static void drawShape(const Prepared& p, int top, int bottom, Band& band, const std::uint8_t* clipSamples);
    void drawBatch(const Prepared& p, int top, int bottom, Band& band, const std::uint8_t* clipSamples) const;

    int width_;
    int height_;
    WorkerGroup workers_;
    std::array<std::uint8_t, 4> clear_{};
    std::vector<Prepared> prepared_;
    std::vector<Edge> edges_;
    std::vector<Instance> instances_;
    std::vector<Outline> clips_;
    std::vector<DisplayList::ClipMask> clipMasks_; // the list's, one per entry of clips_
    std::vector<std::unique_ptr<Band>> bands_; // one per worker thread
};

} // namespace velbo
