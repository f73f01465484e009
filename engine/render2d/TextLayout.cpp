/*
 * Turns a font string and a text into measured lines, wrapped pieces and placed outlines. A font
 * string resolves to an ordered list of faces, the project's registered face first and
 * fontconfig's matches after it; `line` splits the text into runs over those faces and shapes
 * them, and `wrap` measures pieces through ShapedParagraph. Fonts, lines and wraps are cached by
 * their arguments, and registering a font empties all three caches. Faces are shared between
 * sizes, so the code sets a face's size again before it reads metrics, shapes or loads glyphs. A
 * line's outlines are built at its first `path` call and then only transformed.
 */
#include "TextLayout.hpp"

#include "FontFace.hpp"
#include "ShapedParagraph.hpp"
#include "TextRuns.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace velbo {

namespace {

// The system's fonts with velbo's family mapping; one configuration per process.
std::mutex& fontconfigLock() {
    static std::mutex lock;
    return lock;
}

// The bundled configuration is tried first; if there is none, or it fails to load or to build its
// font list, fontconfig's default one takes its place. The result is kept for the life of the
// process, so callers must not destroy it.
FcConfig* fontconfig() {
    static FcConfig* config = [] {
        FcConfig* c = nullptr;
        if (auto conf = ResourceBundle::engine().url("fonts", "conf", "fonts")) {
            c = FcConfigCreate();
            if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(conf->c_str()), FcTrue) || !FcConfigBuildFonts(c)) {
                FcConfigDestroy(c);
                c = nullptr;
            }
        }
        return c ? c : FcInitLoadConfigAndFonts();
    }();
    return config;
}

// Font files for a family, weight and slant, best first, each adding characters.
std::vector<std::pair<std::string, int>> matchFiles(const std::string& family, double weight, bool italic) {
    // Held until the return, because the configuration is shared by every TextLayout in the
    // process.
    std::lock_guard guard(fontconfigLock());
    FcConfig* config = fontconfig();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Fontconfig has its own weight scale, so the CSS-like number is converted: 400 becomes 80 and
    // 700 becomes 200.
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(std::clamp(weight, 1.0, 1000.0)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcTrue trims the list: a font whose characters are all in earlier ones is left out, so the
    // 16 files kept below are not spent on duplicates.
    FcFontSet* set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    std::vector<std::pair<std::string, int>> files;
    for (int i = 0; set && i < set->nfont && files.size() < 16; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        // The string belongs to the pattern in `set`, so it is copied before the set is destroyed.
        files.emplace_back(reinterpret_cast<const char*>(file), index);
    }
    if (set) FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
    return files;
}

struct OutlineSink {
    Path& path;
    double x, y;
    bool open = false;
    Point at(const FT_Vector* v) const { return {x + v->x / 64.0, y + v->y / 64.0}; }
};

// FreeType reports no end of a contour, so each new one closes the one before; `build` closes the
// last. Returning 0 lets the decomposition go on, as any other value would stop it.
int moveTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    if (sink->open) sink->path.close();
    sink->path.moveTo(sink->at(to));
    sink->open = true;
    return 0;
}
int lineTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.lineTo(sink->at(to));
    return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.quadTo(sink->at(control), sink->at(to));
    return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.cubicTo(sink->at(c1), sink->at(c2), sink->at(to));
    return 0;
}

// Copies the pixels out of the glyph slot, which the next FT_Load_Glyph on the face overwrites.
// Rows go one at a time because FreeType's pitch may differ from the image's stride. Null for an
// empty bitmap or one that is not BGRA.
std::shared_ptr<const PixelBuffer> colorBitmap(const FT_Bitmap& bitmap) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) return nullptr;
    auto image = std::make_shared<PixelBuffer>(static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows));
    for (unsigned row = 0; row < bitmap.rows; ++row)
        std::memcpy(image->row(static_cast<int>(row)), bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch,
                    image->stride());
    return image;
}

} // namespace

TextLayout::TextLayout() = default;
TextLayout::~TextLayout() = default;

// The map holds weak references, so a face is shared while some font or line uses it and opened
// again once they are gone. A file that fails to open is not remembered.
std::shared_ptr<FontFace> TextLayout::face(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    if (auto it = faces_.find(key); it != faces_.end())
        if (auto face = it->second.lock()) return face;
    auto face = FontFace::open(file, index);
    if (face) faces_[key] = face;
    return face;
}

// The order of `faces` is the order of preference for each character. A project font comes first
// and the system matches only fill in for it; files that do not open are skipped, so the list can
// be empty.
std::shared_ptr<const TextLayout::Font> TextLayout::font(std::string_view text) {
    std::string key(text);
    if (auto* hit = fonts_.find(key)) return *hit;
    auto font = std::make_shared<Font>();
    font->spec = FontSpec::parse(text);
    std::string family = font->spec.systemFamily;
    double weight = font->spec.weight;
    bool italic = font->spec.italic;
    if (auto it = projectFonts_.find(font->spec.projectKey); it != projectFonts_.end()) {
        font->faces.push_back(it->second);
        font->project = true;
        // Characters the project's font lacks come from the default family.
        family = "Helvetica Neue";
        weight = 400;
        italic = false;
    }
    for (const auto& [file, index] : matchFiles(family, weight, italic))
        if (auto f = face(file, index)) font->faces.push_back(f);
    fonts_.store(key, font);
    return font;
}

// The result is shared with the cache, so the outline built by one caller's `path` serves later
// callers with the same text, font and spacing. Each part of the key ends in a NUL, with the text
// last.
std::shared_ptr<TextLayout::Line> TextLayout::line(std::string_view text, std::string_view fontText, double spacing) {
    if (!std::isfinite(spacing)) spacing = 0; // a missing spacing argument arrives as NaN
    std::string key;
    key.reserve(fontText.size() + text.size() + 24);
    key.append(fontText).append(1, '\0').append(NumberText::format(spacing)).append(1, '\0').append(text);
    if (auto* hit = lines_.find(key)) return *hit;

    auto font = this->font(fontText);
    auto line = std::make_shared<Line>();
    line->size = font->spec.size;
    TextRuns runs = TextRuns::of(text, font->faces, maxCharacters);
    // Height comes from the faces really used: a fallback face with a taller ascent raises the
    // whole line.
    for (const TextRuns::Run& run : runs.runs) {
        run.face->setSize(line->size);
        line->ascent = std::max(line->ascent, run.face->ascent());
        line->descent = std::max(line->descent, run.face->descent());
    }
    line->width = runs.shape(line->size, spacing, [&](const TextRuns::Glyph& glyph, double pen) {
        // The pen moves only along x; the shaper's own offsets are added on top, so a mark can sit
        // away from the pen position.
        line->glyphs.push_back(Glyph{runs.runs[glyph.run].face, glyph.index, pen + glyph.x, glyph.y});
    });
    // Empty text, or text of invisible characters alone, has no runs; the first face then gives
    // the line its height, while the width stays 0.
    if (runs.runs.empty() && !font->faces.empty()) {
        font->faces.front()->setSize(line->size);
        line->ascent = font->faces.front()->ascent();
        line->descent = font->faces.front()->descent();
    }
    lines_.store(key, line);
    return line;
}

// Works greedily: each line takes the longest piece that fits from where the last one ended, first
// by line-break opportunities, then by characters. Empty text gives one empty piece.
std::vector<std::string> TextLayout::wrap(std::string_view text, std::string_view fontText, double spacing, double width) {
    if (!std::isfinite(spacing)) spacing = 0; // a missing spacing argument arrives as NaN
    std::string key;
    key.reserve(fontText.size() + text.size() + 48);
    key.append(fontText).append(1, '\0').append(NumberText::format(spacing)).append(1, '\0');
    key.append(NumberText::format(width)).append(1, '\0').append(text);
    if (auto* hit = wraps_.find(key)) return *hit;
    if (text.empty()) return {std::string()};

    auto font = this->font(fontText);
    ShapedParagraph paragraph(text, font->faces, font->spec.size, spacing, maxTextCharacters);
    // A piece is measured without the spaces it ends with.
    auto trimmed = [&](size_t from, size_t to) {
        while (to > from && text[to - 1] == ' ') --to;
        return to;
    };
    auto fits = [&](size_t from, size_t to) { return paragraph.width(from, trimmed(from, to)) <= width; };
    auto store = [&](std::vector<std::string> pieces) {
        // The cost counts the text about twice, once in the key and once in the pieces.
        wraps_.store(key, pieces, 2 * key.size());
        return pieces;
    };
    if (fits(0, text.size())) return store({std::string(text)});

    // Break opportunities as UTF-8 offsets, from ICU's line and character rules.
    auto offsets = [&](icu::BreakIterator* (*make)(const icu::Locale&, UErrorCode&)) {
        // An ICU failure gives an empty list, which the loop below copes with. For "é a" the line
        // breaks 0, 2, 3 in UTF-16 become the byte offsets 0, 3, 4.
        std::vector<size_t> out;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(make(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return out;
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        it->setText(unicode);
        // UTF-16 offsets become UTF-8 offsets in one pass, the breaks coming in order.
        int32_t unit = 0;
        size_t byte = 0;
        for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
            while (unit < b) {
                UChar32 c = unicode.char32At(unit);
                byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
                unit += U16_LENGTH(c);
            }
            out.push_back(byte);
        }
        return out;
    };
    std::vector<size_t> words = offsets(icu::BreakIterator::createLineInstance);
    std::vector<size_t> characters = offsets(icu::BreakIterator::createCharacterInstance);

    // Whether a piece the paragraph's glyphs put over the width fits: a prefix of it
    // already too wide settles it (pieces grow wider as they grow longer), so that a
    // word far wider than the box is not shaped again whole for each of its lines.
    auto fitsByPrefix = [&](size_t from, size_t to) {
        // The prefix tested is the shortest one the estimate puts over the width. The estimate
        // alone is not trusted: only an exact measure of that prefix may reject the piece,
        // otherwise the whole piece is measured.
        if (paragraph.estimate(from, trimmed(from, to)) > width) {
            auto c = std::upper_bound(characters.begin(), characters.end(), from);
            while (c != characters.end() && *c < to && paragraph.estimate(from, trimmed(from, *c)) <= width) ++c;
            if (c != characters.end() && *c < to && !fits(from, *c)) return false;
        }
        return fits(from, to);
    };

    std::vector<std::string> pieces;
    // `word` and `character` are cursors into the two break lists. They are kept from line to
    // line, as `start` only grows, so breaks already passed are not scanned again.
    size_t start = 0, word = 0, character = 0;
    while (start < text.size()) {
        // The last break that still fits: found on the paragraph's glyphs, then checked
        // against the widths of the pieces alone on both sides, so that a line costs
        // about its own length.
        auto lastFitting = [&](const std::vector<size_t>& breaks, size_t& first) -> size_t {
            while (first < breaks.size() && breaks[first] <= start) ++first; // the lines start in order
            size_t after = first; // [first, after) fit by estimate
            while (after < breaks.size() && paragraph.estimate(start, trimmed(start, breaks[after])) <= width) ++after;
            // The estimate may err either way. If its last choice is too wide, step back until a
            // piece fits; if not, try to go further. With breaks 6, 12, 17 and an estimate that
            // accepts 12, a failed exact check of 12 leads to 6.
            if (after > first && !fits(start, breaks[after - 1])) {
                do --after;
                while (after > first && !fits(start, breaks[after - 1]));
            } else {
                while (after < breaks.size() && fitsByPrefix(start, breaks[after])) ++after;
            }
            // For words, returning `start` means that nothing fits and sends the caller on to
            // characters; for characters the first break is taken even when too wide.
            if (after > first) return breaks[after - 1];
            // Nothing fits: at least the first piece.
            return &breaks == &characters && first < breaks.size() ? breaks[first] : start;
        };
        size_t end = lastFitting(words, word);
        // The next word alone is too wide: as many characters as fit, at least one.
        if (end == start) end = lastFitting(characters, character);
        // No break is left after `start`: the rest becomes one piece. This also makes sure the
        // loop moves forward.
        if (end == start) end = text.size();
        std::string piece(text.substr(start, end - start));
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        pieces.push_back(std::move(piece));
        // The next line starts after the spaces dropped from this piece, so they do not show at
        // its head.
        start = end;
    }
    return store(std::move(pieces));
}

// The family is stored in lower case, the form `font` looks up through `projectKey`. Registering
// the same family again replaces its face.
void TextLayout::registerFont(std::string_view family, const std::filesystem::path& file) {
    auto face = FontFace::open(file.string(), 0);
    if (!face || !face->scalable()) return;
    std::string key(family);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    projectFonts_[key] = face;
    // Cached fonts list the faces chosen before this registration, and the lines and wraps were
    // measured with them, so all three must go together.
    fonts_.clear();
    lines_.clear();
    wraps_.clear();
}

void TextLayout::checkLength(std::string_view text) {
    // Counted as code points: every byte but UTF-8's continuation bytes.
    auto count = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    // A text of exactly the limit passes. An "é" of two bytes counts once, since its second byte
    // is a continuation byte.
    if (count > maxTextCharacters) throw RuzodiError("Text has more than " + std::to_string(maxTextCharacters) + " characters");
}

// Fills the outline and the colour bitmaps in line space, y up. It must run only once per line, as
// it appends to `bitmaps_`; `path` sees to that by testing `cached_`, which is set last.
void TextLayout::Line::build() {
    Path path;
    FT_Outline_Funcs funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
    for (const Glyph& glyph : glyphs) {
        FontFace& face = *glyph.face;
        double scale = face.setSize(size);
        FT_Face ft = face.face();
        bool outlined = false;
        if (face.scalable() && FT_Load_Glyph(ft, glyph.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && ft->glyph->outline.n_contours > 0) {
            path.beginPiece();
            OutlineSink sink{path, glyph.x, glyph.y};
            FT_Outline_Decompose(&ft->glyph->outline, &funcs, &sink);
            if (sink.open) path.close();
            outlined = true;
        }
        // A glyph without contours, such as a space, also gets here; only a face with colour is
        // asked for a bitmap.
        if (outlined || !face.hasColor()) continue;
        if (FT_Load_Glyph(ft, glyph.index, FT_LOAD_COLOR) != 0 || ft->glyph->format != FT_GLYPH_FORMAT_BITMAP) continue;
        const FT_Bitmap& bitmap = ft->glyph->bitmap;
        auto image = colorBitmap(bitmap);
        if (!image) continue;
        // `bitmap_top` is the height of the top row above the origin, so taking off the rows gives
        // the lower edge: top 100, 120 rows and scale 0.5 give a bottom at -10 and a height of 60.
        Rect rect{glyph.x + ft->glyph->bitmap_left * scale,
                  glyph.y + (ft->glyph->bitmap_top - static_cast<double>(bitmap.rows)) * scale,
                  bitmap.width * scale, bitmap.rows * scale};
        bitmaps_.push_back(ColorGlyph{image, rect});
    }
    cached_ = std::move(path);
}

Path TextLayout::Line::path(double x, double y, std::optional<std::string_view> align,
                            std::optional<std::string_view> baseline, std::optional<double> maxWidth,
                            const std::function<void(const std::shared_ptr<const PixelBuffer>&, const Rect&)>& color) {
    if (!cached_) build();
    // Squeezes x only and never stretches: a width of 200 with a maxWidth of 100 gives 0.5. A
    // missing, zero or negative maxWidth leaves the line as it is.
    double s = width > 0 && maxWidth && *maxWidth > 0 ? std::min(*maxWidth / width, 1.0) : 1.0;
    double a = 0;
    // An absent or unlisted value keeps the anchor at the line's start.
    if (align == "center") a = width / 2;
    else if (align == "right" || align == "end") a = width;
    // Shift of the baseline down the canvas. With ascent 12 and descent 4, top gives 12, middle 4
    // and bottom -4; other values leave the baseline at y.
    double b = 0;
    if (baseline == "top" || baseline == "hanging") b = ascent;
    else if (baseline == "middle" || baseline == "center") b = (ascent - descent) / 2;
    else if (baseline == "bottom" || baseline == "ideographic") b = -descent;
    // The -1 turns y-up line space into the y-down canvas. The anchor offset is scaled too, so
    // that the anchor lands on x even when the line is squeezed.
    AffineTransform t{s, 0, 0, -1, x - s * a, y + b};
    for (const ColorGlyph& glyph : bitmaps_) {
        // The flip swaps the upper and lower edges, so the corners are sorted again before they
        // make a rectangle.
        Point p0 = t.apply(Point{glyph.rect.minX(), glyph.rect.minY()});
        Point p1 = t.apply(Point{glyph.rect.maxX(), glyph.rect.maxY()});
        if (color) color(glyph.image, Rect::spanning(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)));
    }
    auto placed = cached_->transformed(t);
    if (!placed) throw RuzodiError("Cannot position text");
    return *placed;
}

} // namespace velbo
