#pragma once

#include "FontSpec.hpp"

#include "engine/base/LRUCache.hpp"
#include "engine/base/PixelBuffer.hpp"
#include "engine/model/Path.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class FontFace;

// Lines of text laid out with HarfBuzz on FreeType faces found through fontconfig:
// measured, and turned into glyph outlines placed by alignment and baseline, with
// colour glyphs (emoji) as bitmaps. One per project; used by one thread at a time.
class TextLayout {
public:
    // Characters in one line of text: far beyond what a frame can show, well below what
    // shaping and outlines of each glyph can hold in memory.
    static constexpr std::size_t maxCharacters = 100000;
    // Characters in one text, all its lines together, wrapped or not: checked before any
    // of it is laid out, since each character may become a glyph outline to fill.
    static constexpr std::size_t maxTextCharacters = 200000;
    // Throws RuzodiError "Text has more than 200000 characters" for a longer `text`.
    static void checkLength(std::string_view text);

    // A resolved font: the faces to try for each character, in order, at a size.
    struct Font {
        FontSpec spec;
        std::vector<std::shared_ptr<FontFace>> faces;
        bool project = false; // a font the project registered
    };

    struct Glyph {
        std::shared_ptr<FontFace> face;
        unsigned index = 0;
        double x = 0; // pen position in line space (y up, origin on the baseline at the line start)
        double y = 0;
    };

    struct ColorGlyph {
        std::shared_ptr<const PixelBuffer> image; // BGRA, premultiplied
        Rect rect;                                // in line space
    };

    class Line {
    public:
        double width = 0;
        double ascent = 0;
        double descent = 0; // positive below the baseline
        double size = 0;
        std::vector<Glyph> glyphs;

        // The outline placed with the anchor (align) at x and the baseline (shifted by
        // `baseline`) at y, in y-down canvas space; compressed to maxWidth when wider.
        // `color` gets every colour glyph's image and its placed rectangle.
        Path path(double x, double y, std::optional<std::string_view> align, std::optional<std::string_view> baseline,
                  std::optional<double> maxWidth,
                  const std::function<void(const std::shared_ptr<const PixelBuffer>&, const Rect&)>& color);

        const std::vector<ColorGlyph>& bitmaps() const { return bitmaps_; }

    private:
        void build();
        std::optional<Path> cached_;
        std::vector<ColorGlyph> bitmaps_;
    };

    TextLayout();
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    std::shared_ptr<Line> line(std::string_view text, std::string_view font, double spacing);
    std::shared_ptr<const Font> font(std::string_view text);
    // The line broken into pieces no wider than `width` where it can be: at line-break
    // opportunities, and inside a word only when the word alone is wider. Each piece
    // holds at least one character; trailing spaces stay off the piece.
    std::vector<std::string> wrap(std::string_view text, std::string_view font, double spacing, double width);
    // Registers the font file under `family`; does nothing when the file is no font.
    void registerFont(std::string_view family, const std::filesystem::path& file);

private:
    std::shared_ptr<FontFace> face(const std::string& file, int index);

    LRUCache<std::string, std::shared_ptr<Line>> lines_{512};
    LRUCache<std::string, std::shared_ptr<const Font>> fonts_{96};
    LRUCache<std::string, std::vector<std::string>> wraps_{16 << 20, 64}; // bytes of text and lines
    std::map<std::string, std::shared_ptr<FontFace>> projectFonts_;
    std::map<std::pair<std::string, int>, std::weak_ptr<FontFace>> faces_;
};

} // namespace velbo
