/*
 * Opens a font file with FreeType, pairs the face with a HarfBuzz font and keeps both at one pixel
 * size. Size changes go through setSize, which also stores the factor that ascent and descent need
 * for bitmap strikes. Creating and destroying a face takes the process-wide lock.
 */
#include "FontFace.hpp"

#include <sys/stat.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <mutex>

namespace velbo {

namespace {

// FreeType wants opening and closing faces serialised per library; one library
// serves the process.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

} // namespace

std::shared_ptr<FontFace> FontFace::open(const std::string& file, int index) {
    // A FIFO or device would block or never end: regular files only.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::shared_ptr<FontFace> face(new FontFace());
    {
        std::lock_guard guard(libraryLock());
        if (!library() || FT_New_Face(library(), file.c_str(), index, &face->face_) != 0) return nullptr;
    }
    if (face->face_->family_name) face->family_ = face->face_->family_name;
    // The HarfBuzz font takes its own reference to the face, so the destructor has two to give
    // back: hb_font_destroy drops this one, FT_Done_Face the one from FT_New_Face.
    face->font_ = hb_ft_font_create_referenced(face->face_);
    face->setSize(24);
    return face;
}

FontFace::~FontFace() {
    if (font_) hb_font_destroy(font_);
    if (face_) {
        std::lock_guard guard(libraryLock());
        FT_Done_Face(face_);
    }
}

bool FontFace::hasGlyph(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }
bool FontFace::hasColor() const { return FT_HAS_COLOR(face_); }
bool FontFace::scalable() const { return FT_IS_SCALABLE(face_); }

double FontFace::setSize(double pixels) {
    if (pixels == size_) return strikeScale_;
    size_ = pixels;
    strikeScale_ = 1;
    if (FT_IS_SCALABLE(face_)) {
        // FreeType takes sizes in 1/64 units, so 24 px becomes 1536; at 72 dpi a point is one
        // pixel.
        FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72);
    } else if (face_->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < face_->num_fixed_sizes; ++i)
            if (std::abs(face_->available_sizes[i].y_ppem / 64.0 - pixels) <
                std::abs(face_->available_sizes[best].y_ppem / 64.0 - pixels))
                best = i;
        FT_Select_Size(face_, best);
        double strike = face_->available_sizes[best].y_ppem / 64.0;
        // Asking for 32 px from a 64 px strike gives 0.5.
        strikeScale_ = strike > 0 ? pixels / strike : 1;
    }
    // HarfBuzz keeps values derived from the face's size and must be told after FreeType changes
    // it.
    hb_ft_font_changed(font_);
    return strikeScale_;
}

double FontFace::ascent() const {
    return face_->size ? face_->size->metrics.ascender / 64.0 * strikeScale_ : 0;
}

double FontFace::descent() const {
    return face_->size ? -face_->size->metrics.descender / 64.0 * strikeScale_ : 0;
}

} // namespace velbo
