/*
 * Shapes a paragraph once and then measures pieces of it without shaping each one again. The
 * constructor lays the glyphs out in reading order and builds lookup tables by text offset,
 * cluster and run. safe() uses them to tell whether a piece cut out on its own would get the same
 * glyphs. width() sums the stored glyphs if so and shapes the piece afresh if not, while
 * estimate() skips the check. Callers give byte offsets into the text, which clusterAt() turns
 * into cluster indices.
 */
#include "ShapedParagraph.hpp"

#include "engine/base/Utf8.hpp"

#include <hb.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace velbo {

namespace {

// The script HarfBuzz would guess from this character; none for common and inherited ones.
std::uint32_t scriptOf(char32_t c) {
    hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), c);
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN ? 0 : script;
}

// Tells whether a character takes part in cursive joining, as Arabic letters do, so that its
// neighbours can change its shape.
bool joins(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE) != U_JT_NON_JOINING;
}

} // namespace

ShapedParagraph::ShapedParagraph(std::string_view text, std::vector<std::shared_ptr<FontFace>> faces, double size,
                                 double spacing, std::size_t limit)
    : text_(text), faces_(std::move(faces)), size_(size), spacing_(spacing), limit_(limit),
      runs_(TextRuns::of(text, faces_, limit)) {
    const auto& clusters = runs_.clusters;
    const std::string& shaped = runs_.shaped;
    const std::size_t n = clusters.size();

    glyphs_.reserve(shaped.size());
    runs_.shape(size, spacing, [&](const TextRuns::Glyph& glyph, double) { glyphs_.push_back(glyph); });
    // Right-to-left runs come out in visual order: back to reading order.
    for (std::size_t g = 0; g < glyphs_.size();) {
        std::size_t end = g;
        while (end < glyphs_.size() && glyphs_[end].run == glyphs_[g].run) ++end;
        if (glyphs_[g].rightToLeft)
            std::reverse(glyphs_.begin() + static_cast<std::ptrdiff_t>(g), glyphs_.begin() + static_cast<std::ptrdiff_t>(end));
        g = end;
    }
    prefix_.resize(glyphs_.size() + 1, 0);
    // prefix_[g] is the pen position before glyph g, and the extra last entry is the position
    // after the whole paragraph.
    for (std::size_t g = 0; g < glyphs_.size(); ++g) prefix_[g + 1] = TextRuns::penAfter(prefix_[g], glyphs_[g], spacing);

    // Starting from n and 0 lets the loop below narrow each run to its first cluster and the one
    // past its last; a run without clusters stays empty.
    runFirst_.assign(runs_.runs.size(), static_cast<unsigned>(n));
    runEnd_.assign(runs_.runs.size(), 0);
    // Flags are stored one place up and then summed, so entry r counts the right-to-left runs
    // before run r. For runs left, right, left the entries are 0, 0, 1, 1, and a difference of two
    // entries tells whether a range holds any.
    rightToLeft_.assign(runs_.runs.size() + 1, 0);
    for (const TextRuns::Glyph& glyph : glyphs_)
        if (glyph.rightToLeft) rightToLeft_[glyph.run + 1] = 1;
    for (std::size_t r = 0; r < runs_.runs.size(); ++r) rightToLeft_[r + 1] += rightToLeft_[r];

    // The extra entry at n stands for the end of the text, so a piece that reaches it needs no
    // special case.
    firstGlyph_.resize(n + 1, static_cast<unsigned>(glyphs_.size()));
    breakable_.resize(n + 1, 1);
    script_.resize(n, 0);
    scripted_.resize(n + 1, static_cast<unsigned>(n));
    std::vector<char32_t> firstChar(n), lastChar(n);
    std::size_t g = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const TextRuns::Cluster& cluster = clusters[k];
        // `shaped` counts bytes of the shaped string and `source` bytes of the original text; a
        // cluster lasts until the next one starts.
        std::size_t end = k + 1 < n ? clusters[k + 1].shaped : shaped.size();
        for (std::size_t i = cluster.shaped; i < end;) {
            auto [c, length] = Utf8::next(shaped, i);
            if (i == cluster.shaped) firstChar[k] = c;
            lastChar[k] = c;
            // The first character with a script of its own decides for the cluster.
            if (!script_[k]) script_[k] = scriptOf(c);
            i += length;
        }
        if (cluster.run != TextRuns::noRun) {
            runFirst_[cluster.run] = std::min(runFirst_[cluster.run], static_cast<unsigned>(k));
            runEnd_[cluster.run] = static_cast<unsigned>(k + 1);
        }
        // Glyphs and clusters are both in reading order, so g only moves forward and the whole
        // loop stays linear.
        while (g < glyphs_.size() &&
               (glyphs_[g].run < cluster.run || (glyphs_[g].run == cluster.run && glyphs_[g].cluster < cluster.shaped)))
            ++g;
        firstGlyph_[k] = static_cast<unsigned>(g);
        // A cluster can start a piece only if a glyph begins exactly there and is not marked
        // unsafe. The second letter of a ligature has no glyph of its own and so fails.
        bool own = g < glyphs_.size() && glyphs_[g].run == cluster.run && glyphs_[g].cluster == cluster.shaped &&
                   !glyphs_[g].unsafeToBreak;
        // Joining scripts read the characters beyond a run's ends.
        bool context = joins(firstChar[k]) || (k > 0 && joins(lastChar[k - 1]));
        breakable_[k] = own && !context;
    }
    // Offsets of the text to clusters, for lookups in constant time.
    clusterAt_.assign(text.size() + 1, static_cast<unsigned>(n));
    boundary_.assign(text.size() + 1, 0);
    boundary_[text.size()] = 1;
    for (unsigned b : runs_.boundaries) boundary_[b] = 1;
    // Filled from the end, so that each offset gets the first cluster starting at or after it.
    // With clusters at 0 and 3 in a text of 5 bytes, offset 0 gives 0, offsets 1 to 3 give 1, and
    // 4 and 5 give 2, which is n.
    std::size_t offset = text.size() + 1;
    for (std::size_t k = n; k-- > 0;)
        while (offset > clusters[k].source + 1u) clusterAt_[--offset] = static_cast<unsigned>(k + 1);
    while (offset > 0) clusterAt_[--offset] = 0;
    // Walks backwards so that each cluster learns the nearest one, from itself to the end of its
    // run, that has a script; n means there is none.
    for (std::size_t k = n; k-- > 0;) {
        bool sameRun = k + 1 < n && clusters[k + 1].run == clusters[k].run;
        scripted_[k] = script_[k] ? static_cast<unsigned>(k) : sameRun ? scripted_[k + 1] : static_cast<unsigned>(n);
    }
}

std::size_t ShapedParagraph::clusterAt(std::size_t offset) const { return clusterAt_[std::min(offset, text_.size())]; }

bool ShapedParagraph::boundary(std::size_t offset) const { return offset <= text_.size() && boundary_[offset]; }

bool ShapedParagraph::safe(std::size_t from, std::size_t to) const {
    if (!boundary(from) || !boundary(to)) return false;
    std::size_t first = clusterAt(from), end = clusterAt(to);
    if (first >= end) return true; // nothing that shows
    const auto& clusters = runs_.clusters;
    unsigned r0 = clusters[first].run, r1 = clusters[end - 1].run;
    if (r0 == TextRuns::noRun || r1 == TextRuns::noRun) return false;
    // A space first takes the first face rather than the one before it.
    if (!breakable_[first] || clusters[first].space) return false;
    // The cluster after the piece must be breakable too, or the last glyphs of the piece may
    // depend on what follows.
    if (end < clusters.size() && !breakable_[end]) return false;
    // A difference means that some run from r0 to r1 is right-to-left, and such pieces are always
    // shaped afresh.
    if (rightToLeft_[r1 + 1] != rightToLeft_[r0]) return false;
    // The runs cut at either end must guess the script they had whole.
    auto guess = [&](std::size_t head, std::size_t stop) -> std::uint32_t {
        // Gives the script of the first cluster in [head, stop) that has one, or 0. A run of
        // digits followed by Greek letters is guessed as Greek when whole, but its digits alone
        // give 0, so that cut is refused.
        unsigned k = scripted_[head];
        return k < stop ? script_[k] : 0;
    };
    if (guess(first, std::min<std::size_t>(end, runEnd_[r0])) != guess(runFirst_[r0], runEnd_[r0])) return false;
    // Needed only for a second run; within one run the check above has already stopped at the end
    // of the piece.
    if (r1 != r0 && guess(runFirst_[r1], end) != guess(runFirst_[r1], runEnd_[r1])) return false;
    return true;
}

// Takes constant time, but does not ask whether the cut is safe, so the result can differ from
// width() where the piece alone would be shaped otherwise. Rounding may differ as well, since both
// sums start at the paragraph's beginning.
double ShapedParagraph::estimate(std::size_t from, std::size_t to) const {
    return prefix_[firstGlyph_[clusterAt(to)]] - prefix_[firstGlyph_[clusterAt(from)]];
}

// An empty or reversed range has no width. A piece that is not safe is shaped by itself with the
// same faces, size, spacing and limit, which costs far more than the sum.
double ShapedParagraph::width(std::size_t from, std::size_t to) const {
    if (from >= to) return 0;
    if (!safe(from, to)) return TextRuns::of(text_.substr(from, to - from), faces_, limit_).shape(size_, spacing_, nullptr);
    // Summed from the piece's start in the order a line of it would sum, to the same bits.
    double pen = 0;
    for (unsigned g = firstGlyph_[clusterAt(from)], end = firstGlyph_[clusterAt(to)]; g < end; ++g)
        pen = TextRuns::penAfter(pen, glyphs_[g], spacing_);
    return pen;
}

} // namespace velbo
