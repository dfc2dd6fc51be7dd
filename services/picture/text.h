#pragma once
// Text drawn for the display's 16 rows in the pixel fonts shipped with the
// program (services/picture/fonts: Terminus Font and the X11 "fixed" faces, read as PCF
// files): every pixel either the text's colour or the background's, never a
// mixture. The picture editor and lumta-ctl render-text draw through here, so a
// text comes out the same from either. A text and its settings are also kept
// beside a picture (its "sidecar" file) so that the editor can open it again.

#include "core/globals.h"
#include "core/pcf_font.h"
#include "services/layer_names.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace services {

// A text that cannot be drawn as asked: a letter the font lacks, more lines than
// the font's height allows, a picture wider than the display takes. The message
// says which.
class PictureTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pixel font of the program.
struct TextFace {
    QString id;         // as settings and the command line name it: "terminus-16-bold"
    QString name;       // as the editor shows it
    QString file;  // the PCF file among the program's resources
};
const std::vector<TextFace>& text_faces();
// The face of an id; PictureTextError naming the id and the known ones otherwise.
const TextFace& text_face(const QString& id);
// The face's font, read once from the program's resources.
const core::PcfFont& face_font(const TextFace& face);
// The face a new text starts with: 16 rows, bold.
QString default_face_id();
// Lines of the face's height that fit in 16 rows, two at most.
int face_max_lines(const TextFace& face);
constexpr int MAX_TEXT_LINES = 2;

// The colours an LED of the display makes with its three parts fully on or off.
struct DisplayColour {
    QString name;  // "red", as the command line and the sidecar name it
    QString text;  // "Красный", as the editor shows it
    QRgb rgb;
};
const std::vector<DisplayColour>& display_colours();
// The colour of a name of display_colours(); PictureTextError otherwise.
QRgb display_colour(const QString& name);

enum class TextAlign { Left, Centre, Right };
// Fixed: the display's own 48 columns (a static or flashing picture). Auto: the
// text's own width, at least 48 and at most 512 columns (a running line).
enum class TextWidth { Fixed, Auto };

struct PictureText {
    QStringList lines{QString()};
    QString face = default_face_id();
    TextAlign align = TextAlign::Centre;
    int letter_spacing = 0;  // blank columns added between letters, 0..MAX_LETTER_SPACING
    QRgb colour = qRgb(255, 0, 0);
    QRgb background = qRgb(0, 0, 0);
    TextWidth width = TextWidth::Fixed;

    bool operator==(const PictureText& other) const;
};
constexpr int MAX_LETTER_SPACING = 8;

// The columns the widest line takes; PictureTextError for a letter the face lacks.
int text_columns(const PictureText& text);

// What a character is when it is no letter to draw (a control character such as
// a tab or a line feed, an invisible format mark, the replacement character that
// bytes not in UTF-8 are read as); empty for a character a font may draw. Fonts
// carry glyphs for some of these, so they are refused before a font is asked.
QString undrawable_character(uint code_point);

// The text drawn as a picture of 16 rows in 8-bit RGB.
struct RenderedText {
    QImage image;
    int text_columns = 0;    // what the text itself takes
    bool cut = false;        // a fixed-width picture narrower than its text
    bool cut_start = false;  // the first columns of a line fell off the left edge
    bool cut_end = false;    // the last columns of a line fell off the right edge
};
// What the editor says of a cut text: which of its ends are cut off; empty when
// none is.
QString cut_warning(const RenderedText& rendered);
// Throws PictureTextError for a character that is no letter or that the face
// lacks (naming it and its place: line and character, from 1), more lines than
// the face allows, and, at auto width, a text wider than 512 columns.
RenderedText render_text(const PictureText& text);
// render_text for a picture to send: a text cut off at the fixed width is
// refused too (PictureTextError saying how wide it is).
QImage render_whole_text(const PictureText& text);

// Names of the settings as the command line and the sidecar write them.
QString align_name(TextAlign align);
TextAlign align_of_name(const QString& name);  // PictureTextError for another name
QString width_name(TextWidth width);           // "48" or "auto"
TextWidth width_of_name(const QString& name);  // PictureTextError for another name

// The sidecar of a picture file: the picture's name with ".json" added.
QString sidecar_path(const QString& picture_path);
QByteArray text_json(const PictureText& text);
// Throws PictureTextError naming `source` and what is wrong.
PictureText text_from_json(const QByteArray& json, const QString& source);

// Saves the picture as PNG or BMP by its file name's extension, exactly its
// pixels, and, when `text` is given, its sidecar beside it; each file is written
// whole or not at all (FileError). PictureTextError for another extension.
void save_picture(const QImage& picture, const QString& path, const PictureText* text);

}  // namespace services
