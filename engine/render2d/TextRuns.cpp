/*
 * Divides UTF-8 text into runs that one face can draw and shapes them with HarfBuzz. `of` walks
 * the grapheme clusters, writes the ones that show into `shaped` and joins neighbours with the
 * same face into a run; `shape` then hands each run's glyphs to a callback while one pen moves
 * through all the runs. Offsets come in two kinds: `boundaries` and a cluster's source refer to
 * the caller's text, while runs and HarfBuzz's cluster values refer to `shaped`.
 */
#include "TextRuns.hpp"

#include "FontFace.hpp"
#include "TextClusters.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <hb.h>
#include <unicode/uchar.h>

#include <span>

namespace velbo {

namespace {

// Code points of UTF-8 text with the byte offset each starts at; a bad byte is U+FFFD.
std::vector<std::pair<char32_t, unsigned>> codePoints(std::string_view text) {
    std::vector<std::pair<char32_t, unsigned>> out;
    for (size_t i = 0; i < text.size();) {
        auto [c, length] = Utf8::next(text, i);
        out.emplace_back(c, static_cast<unsigned>(i));
        i += length;
    }
    return out;
}

bool ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

// Whether the face has every character of the cluster that shows (joiners,
// selectors and tags only steer the shaping).
bool covers(const FontFace& face, std::span<const char32_t> cluster) {
    // For man, ZWJ, woman only the two people must be in the face. A cluster of ignorable
    // characters alone counts as covered.
    for (char32_t c : cluster)
        if (!ignorable(c) && !face.hasGlyph(c)) return false;
    return true;
}

// The face that draws a cluster: the first of the font's faces that has all of it,
// with colour faces first for emoji and last for text presentation; spaces stay
// with the run before them, except after colour glyphs, whose fonts make spaces as
// wide as an emoji.
std::shared_ptr<FontFace> chooseFace(const std::vector<std::shared_ptr<FontFace>>& faces, ClusterKind kind,
                                     std::span<const char32_t> cluster, const std::shared_ptr<FontFace>& previous) {
    // With no faces the result is null; otherwise some face is always returned, as the steps below
    // ask for less and less.
    if (faces.empty()) return nullptr;
    auto first = [&](auto&& wanted) -> std::shared_ptr<FontFace> {
        for (const auto& face : faces)
            if (wanted(*face)) return face;
        return nullptr;
    };
    std::shared_ptr<FontFace> chosen;
    bool space = cluster.size() == 1 && cluster[0] == ' ';
    // Keeping the space in the run before it lets a phrase in one face be shaped as a whole.
    if (space && previous && !previous->hasColor() && previous->hasGlyph(' ')) return previous;
    if (kind == ClusterKind::emoji || (kind == ClusterKind::pictograph && !covers(*faces.front(), cluster)))
        chosen = first([&](const FontFace& f) { return f.hasColor() && covers(f, cluster); });
    else if (kind == ClusterKind::plain)
        chosen = first([&](const FontFace& f) { return !f.hasColor() && covers(f, cluster); });
    if (!chosen && space) chosen = first([&](const FontFace& f) { return !f.hasColor() && f.hasGlyph(' '); });
    // Last resorts: a face with the whole cluster whatever its colour, then one with at least the
    // first character, then the first face, even if it lacks the character.
    if (!chosen) chosen = first([&](const FontFace& f) { return covers(f, cluster); });
    if (!chosen) chosen = first([&](const FontFace& f) { return f.hasGlyph(cluster[0]); });
    return chosen ? chosen : faces.front();
}

} // namespace

// Clusters are taken in text order, so runs and offsets come out ascending. The limit counts code
// points, not bytes, and is checked before any face is chosen.
TextRuns TextRuns::of(std::string_view text, const std::vector<std::shared_ptr<FontFace>>& faces, std::size_t limit) {
    auto points = codePoints(text);
    if (points.size() > limit) throw RuzodiError("Text has more than " + std::to_string(limit) + " characters");

    TextRuns out;
    out.shaped.reserve(text.size());
    std::vector<char32_t> characters;
    characters.reserve(points.size());
    for (const auto& point : points) characters.push_back(point.first);
    for (const TextCluster& cluster : textClusters(characters)) {
        unsigned source = points[cluster.first].second;
        // Recorded before invisible clusters are skipped, so they still count as boundaries. For
        // a, U+200B, b the boundaries are 0, 1, 4, while `shaped` is "ab" and its clusters start
        // at 0 and 1.
        out.boundaries.push_back(source);
        if (cluster.kind == ClusterKind::invisible) continue;
        auto start = static_cast<unsigned>(out.shaped.size());
        if (cluster.kind == ClusterKind::space) {
            out.shaped += ' ';
        } else {
            unsigned to = cluster.last < points.size() ? points[cluster.last].second : static_cast<unsigned>(text.size());
            out.shaped.append(text.substr(source, to - source));
        }
        // A tab or line break is looked up as the plain space that replaced it in `shaped`, since
        // faces may have no glyph for the control itself.
        std::span<const char32_t> cluster32 =
            cluster.kind == ClusterKind::space ? std::span<const char32_t>(U" ", 1)
                                               : std::span<const char32_t>(characters).subspan(cluster.first, cluster.last - cluster.first);
        bool space = cluster32.size() == 1 && cluster32[0] == ' ';
        std::vector<Run>& runs = out.runs;
        std::shared_ptr<FontFace> previous = runs.empty() ? nullptr : runs.back().face;
        std::shared_ptr<FontFace> chosen = chooseFace(faces, cluster.kind, cluster32, previous);
        if (!chosen) {
            out.clusters.push_back(Cluster{source, start, noRun, space});
            continue;
        }
        auto end = static_cast<unsigned>(out.shaped.size());
        // A run grows only if it ends exactly where this cluster starts, so it stays one unbroken
        // range. With a colour face for the emoji, "a😀b" gives the runs [0, 1), [1, 5) and [5, 6).
        if (!runs.empty() && runs.back().face == chosen && runs.back().end == start) runs.back().end = end;
        else runs.push_back(Run{chosen, start, end});
        out.clusters.push_back(Cluster{source, start, static_cast<unsigned>(runs.size() - 1), space});
    }
    return out;
}

// Returns the pen after the last glyph, which is the width of the text. The callback may be empty
// when only the width is wanted; otherwise it gets the pen as it was before each glyph.
double TextRuns::shape(double size, double spacing, const std::function<void(const Glyph&, double pen)>& glyph) const {
    double pen = 0;
    for (unsigned r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        double scale = run.face->setSize(size);
        hb_buffer_t* buffer = hb_buffer_create();
        // HarfBuzz gets all of `shaped` with the run as a range in it, so that letters at the
        // run's edges see their neighbours as context, and the cluster values are offsets into
        // `shaped` rather than into the run.
        hb_buffer_add_utf8(buffer, shaped.data(), static_cast<int>(shaped.size()), run.start,
                           static_cast<int>(run.end - run.start));
        // Script and direction are guessed from the run's own characters, so they can differ from
        // run to run. Right-to-left glyphs come back in visual order, from left to right.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(run.face->shaper(), buffer, nullptr, 0);
        bool rightToLeft = hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            // Positions are 26.6 fixed point, then multiplied by the factor from `setSize`: an
            // advance of 640 at scale 0.5 is 5. The last value marks the final glyph of a cluster:
            // cluster values 0, 0, 1 give false, true, true.
            Glyph placed{r,
                         info[g].codepoint,
                         info[g].cluster,
                         (hb_glyph_info_get_glyph_flags(&info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0,
                         rightToLeft,
                         pos[g].x_offset / 64.0 * scale,
                         pos[g].y_offset / 64.0 * scale,
                         pos[g].x_advance / 64.0 * scale,
                         g + 1 == count || info[g + 1].cluster != info[g].cluster};
            if (glyph) glyph(placed, pen);
            pen = penAfter(pen, placed, spacing);
        }
        // `info` and `pos` point into the buffer, so it is released only after the loop has copied
        // what it needs.
        hb_buffer_destroy(buffer);
    }
    return pen;
}

} // namespace velbo
