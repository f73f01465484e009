// The preview store's rendering: runs the project once and makes the record's poster and
// contact sheet of fifteen frames.
#include "LibraryPreviewImages.hpp"
#include "LibraryPreviewStore.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/JSONReader.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Tied to the sheet of 5 by 3 tiles and to the store, which accepts only records with exactly 15
// times.
constexpr int frameCount = 15;
// The renderer's long side for landscape and square projects; portrait ones come out
// near it in height.
constexpr double renderSide = 512;
constexpr int posterQuality = 92;
constexpr int atlasQuality = 84;
// project.meta is a small settings file.
constexpr std::uint64_t metaLimit = std::uint64_t(1) << 20;

void check(const CancellationToken& cancel) {
    if (cancel.isCancelled()) throw CancellationError();
}

// The stage side rounded half away from zero; nothing below 1 or beyond what an image holds.
std::optional<std::int64_t> side(double value) {
    double rounded = std::round(value);
    // Negating the comparison also refuses NaN, which fails every comparison. The range is settled
    // before the cast to an integer.
    if (!(rounded >= 1) || rounded > INT_MAX) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// The poster: a frame asked for by the project, else the non-blank frame nearest to the
// slot (the earlier of two as near), else the slot's own frame.
class PosterChoice {
public:
    PosterChoice(int slot, bool fixed) : slot_(slot), fixed_(fixed) {}

    // Expects frames in rising order of j. The strict comparison then keeps the earlier of two
    // equally near: with slot 5 blank and 4 and 6 not, frame 4 stays.
    void offer(int j, const GPUPixelBuffer& pixels, const QImage& frame) {
        // A poster time set by the project is honoured even when its frame is blank.
        if (fixed_) {
            if (j == slot_) poster_ = frame;
            return;
        }
        int distance = std::abs(slot_ - j);
        // The distance is compared first, so pixels are scanned only for a frame that could win.
        if (distance < best_ && !LibraryPreviewImages::blank(pixels)) {
            poster_ = frame;
            best_ = distance;
        } else if (j == slot_ && poster_.isNull()) {
            // The fallback leaves the best distance untouched, so a later frame that is not blank
            // still replaces it.
            poster_ = frame;
        }
    }
    const QImage& poster() const { return poster_; }

private:
    int slot_;
    bool fixed_;
    int best_ = INT_MAX;
    QImage poster_;
};

} // namespace

std::optional<double> LibraryPreviewStore::posterTime(const LibraryItem& item, double duration) {
    fs::path folder = item.entry ? (item.directory / *item.entry).parent_path() : item.directory;
    fs::path file = LibraryItem::resolved(folder / "project.meta");
    std::string project = LibraryItem::resolved(item.directory).string();
    // The slash matters: without it a sibling folder such as /a/bc would count as inside /a/b.
    if (!file.string().starts_with(project + "/")) return std::nullopt;
    // The poster time is optional, so a file that fails to read or parse yields no time instead of
    // failing the render.
    try {
        std::optional<std::string> bytes = FileData::readBounded(file, metaLimit);
        if (!bytes) return std::nullopt;
        auto document = JSONDocument::parse(*bytes);
        JSONValue root = document->root();
        if (!root.isObject()) return std::nullopt;
        auto preview = root.member("preview");
        if (!preview || !preview->isObject()) return std::nullopt;
        auto poster = preview->member("poster");
        if (!poster) return std::nullopt;
        double seconds = JSONReader::number(*poster, JSONPath{});
        // Also refuses NaN. The duration itself is accepted and then lowered, because the store
        // requires each time to be below the duration.
        if (!(seconds >= 0 && seconds <= duration)) return std::nullopt;
        // A poster at the very end lands just inside the project.
        return std::min(seconds, std::nextafter(duration, -std::numeric_limits<double>::infinity()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LibraryPreviewRecord LibraryPreviewStore::render(const LibraryItem& item, const std::string& signature, const CancellationToken& cancel) {
    auto project = std::make_shared<RuzodiProject>(item.directory, item.entry);
    check(cancel);
    auto width = side(project->width()), height = side(project->height());
    if (!width || !height) throw RuzodiError("Invalid preview dimensions");
    // A 1920 by 1080 project is capped at ratio 1 and rendered 512 wide; one of 1080 by 1920 has
    // ratio 0.5625 and is rendered 288 wide.
    double wide = std::round(std::min(project->width() / project->height(), 1.0) * renderSide);
    RuzodiRenderer renderer(project, std::max<std::int64_t>(1, static_cast<std::int64_t>(wide)));
    // Tiles are half the rendered size but at least one pixel. The sheet's sides are exact
    // multiples of 5 and 3, which the store checks when it cuts the tiles out again.
    const int tileWidth = std::max(1, renderer.width() / 2), tileHeight = std::max(1, renderer.height() / 2);
    QImage sheet(5 * tileWidth, 3 * tileHeight, QImage::Format_RGB32);
    if (sheet.isNull()) throw RuzodiError("Cannot allocate thumbnail atlas");
    sheet.fill(Qt::black);

    const double duration = project->duration();
    std::optional<double> asked = posterTime(item, duration);
    const double posterAt = asked.value_or(duration / 3);
    std::vector<double> times(frameCount);
    // The middle of each of fifteen equal spans: a project of 30 seconds gives 1, 3, 5 and so on
    // up to 29.
    for (int i = 0; i < frameCount; ++i) times[static_cast<size_t>(i)] = duration * ((i + 0.5) / frameCount);
    const double part = posterAt / duration * frameCount;
    // With 30 seconds and no time asked for, the poster is at 10, the part is 5 and slot 5 takes
    // it in place of 11. A zero duration gives NaN or infinity, which must not reach the cast, so
    // slot 0 is used. The cap at 14 covers a time at the very end.
    const int slot = std::isfinite(part) && part > 0 ? static_cast<int>(std::min(part, double(frameCount - 1))) : 0;
    times[static_cast<size_t>(slot)] = posterAt;

    PosterChoice choice(slot, asked.has_value());
    for (int j = 0; j < frameCount; ++j) {
        const double t = times[static_cast<size_t>(j)];
        // Checked on both sides of the render, so a cancelled job stops after at most the frame in
        // progress.
        check(cancel);
        std::shared_ptr<GPUPixelBuffer> pixels = renderer.render(t);
        check(cancel);
        // A missing buffer and a failed image both end in the error below, so the pixels can be
        // dereferenced afterwards.
        QImage frame = pixels ? LibraryPreviewImages::opaque(*pixels) : QImage();
        if (frame.isNull()) throw RuzodiError("Cannot capture preview at " + NumberText::format(t) + "s");
        // Tiles fill row by row: frame 7 goes to column 2 of row 1, counted from zero.
        LibraryPreviewImages::shrinkInto(frame, sheet, QRect(tileWidth * (j % 5), tileHeight * (j / 5), tileWidth, tileHeight));
        choice.offer(j, *pixels, frame);
    }
    if (choice.poster().isNull()) throw RuzodiError("Empty preview");

    LibraryPreviewRecord record;
    record.signature = signature;
    // These are the project's own dimensions, not those of the smaller pictures stored beside
    // them.
    record.width = *width;
    record.height = *height;
    record.fps = project->fps();
    record.duration = duration;
    record.title = project->title();
    record.times = std::move(times);
    record.poster = LibraryPreviewImages::jpeg(choice.poster(), posterQuality);
    record.atlas = LibraryPreviewImages::jpeg(sheet, atlasQuality);
    return record;
}

} // namespace velbo
