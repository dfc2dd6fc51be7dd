#pragma once
// Bitmap fonts in the X11 Portable Compiled Format (PCF), the format of the
// Debian bitmap font packages (xfonts-base, xfonts-terminus). Only what drawing
// text needs is read: the glyphs' metrics and bitmaps, the character map and the
// font's ascent and descent. Every pixel of a glyph is either set or not.

#include "core/file_errors.h"

#include <QByteArray>
#include <QString>

#include <unordered_map>
#include <vector>

namespace core {

// A font file that is not a PCF font this reader understands.
class FontFileError : public FileError {
public:
    using FileError::FileError;
};

// One glyph: its pen advance, its ink box relative to the pen on the baseline,
// and its rows from the top, one flag per pixel of the ink box.
struct PcfGlyph {
    int advance = 0;
    int left_bearing = 0;  // ink starts this many columns right of the pen
    int ascent = 0;        // ink rows above the baseline
    int descent = 0;       // ink rows below it
    int ink_width = 0;
    std::vector<bool> pixels;  // (ascent + descent) rows of ink_width

    int ink_height() const { return ascent + descent; }
    bool pixel(int x, int y) const { return pixels[static_cast<size_t>(y * ink_width + x)]; }
};

class PcfFont {
public:
    // Reads a font from the bytes of a PCF file; `name` names it in failures.
    // Throws FontFileError when the bytes are not a whole PCF font.
    static PcfFont from_bytes(const QByteArray& bytes, const QString& name);

    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int height() const { return ascent_ + descent_; }
    // The glyph of a Unicode code point; nullptr when the font has none.
    const PcfGlyph* glyph(char32_t code_point) const;

private:
    int ascent_ = 0;
    int descent_ = 0;
    std::vector<PcfGlyph> glyphs_;
    std::unordered_map<char32_t, size_t> code_points_;
};

}  // namespace core
