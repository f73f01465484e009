#pragma once

#include <memory>
#include <string>

struct FT_FaceRec_;
struct hb_font_t;

namespace velbo {

// One FreeType face with its HarfBuzz font, set to a size on demand. Faces are
// shared by the lines laid out with them; one thread at a time.
class FontFace {
public:
    // Null when the file holds no usable face.
    static std::shared_ptr<FontFace> open(const std::string& file, int index);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    FT_FaceRec_* face() const { return face_; }
    hb_font_t* shaper() const { return font_; }
    bool hasGlyph(char32_t c) const;
    bool hasColor() const;
    bool scalable() const;
    const std::string& family() const { return family_; }

    // Sets the face's size in pixels; for bitmap-only faces picks the nearest strike
    // and returns the factor from strike pixels to the asked size.
    double setSize(double pixels);
    // Ascent and descent (positive) at the current size.
    double ascent() const;
    double descent() const;

private:
    FontFace() = default;
    FT_FaceRec_* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    std::string family_;
    double size_ = 0;
    double strikeScale_ = 1;
};

} // namespace velbo
