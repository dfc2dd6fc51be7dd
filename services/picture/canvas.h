#pragma once
// The picture editor's canvas without its window: 16 rows of 48 to 512 columns
// in 8-bit RGB, the text it is made from, the drawing tools, and one undo
// history over both. Every change is one step to undo, the text's fields
// included; a pencil stroke is one change however many pixels it sets.
//
// The canvas knows whether its pixels are its text drawn or were changed by hand
// (drawn, erased, filled, imported): a new text redraws the whole picture, so the
// window asks before a text replaces pixels drawn by hand. A text that cannot be
// drawn (a letter the font lacks, a tab) is kept in the fields while the pixels
// stay as they were; such a picture is not saved nor handed to an input, so that
// a picture and the text beside it never disagree.

#include "services/layer_names.h"
#include "services/picture/text.h"

#include <QImage>
#include <QPoint>
#include <QRgb>

#include <vector>

namespace services {

// What a new text does to the canvas.
enum class TextEffect {
    Unchanged,        // the same text: nothing to do
    Draws,            // the picture becomes the text drawn
    ReplacesDrawing,  // as Draws, but pixels drawn by hand are lost: ask first
    NotDrawn,         // the text cannot be drawn: the pixels stay, the fields keep it
};

class PictureCanvas {
public:
    // A black canvas of the display's 48 columns with an empty text, nothing unsaved.
    PictureCanvas();

    const QImage& image() const { return state_.image; }
    int width() const { return state_.image.width(); }
    const PictureText& text() const { return state_.text; }
    // Pixels that are not the text drawn: drawn, erased, filled by hand, or a picture imported.
    bool drawn_by_hand() const { return state_.drawn_by_hand; }
    // Why the text cannot be drawn; empty when it is drawn.
    QString text_problem() const;
    // Why the picture must not be saved or handed to an input; empty when it may.
    QString save_refusal() const;

    // What set_text(text) would do.
    TextEffect text_effect(const PictureText& text) const;
    // The text of the fields, one change: drawn over the whole picture when it
    // can be (pixels drawn by hand are lost: the window asks first, see
    // text_effect), else kept beside the pixels as they were.
    void set_text(const PictureText& text);

    // A picture opened: the history starts again and the picture counts as
    // saved. `text` is the one kept beside it; without one the lines are
    // emptied and the text's settings stay. The picture is fitted to 16 rows
    // and 48..512 columns as an upload fits a picture file.
    void open(const QImage& picture, const PictureText* text);
    // Pencil and eraser: a stroke starts at a pixel and goes on to the next
    // pixels the mouse passes, joined by lines; one change for the stroke.
    void begin_stroke(const QPoint& pixel, QRgb colour);
    void continue_stroke(const QPoint& pixel);
    void line(const QPoint& from, const QPoint& to, QRgb colour);
    // The outline of the rectangle with these opposite corners.
    void rectangle(const QPoint& corner, const QPoint& opposite, QRgb colour);
    // The area of one colour around `pixel` (neighbours up, down, left, right).
    void fill(const QPoint& pixel, QRgb colour);

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    void undo();
    void redo();

    // Work since the picture was last saved or opened (or since the start).
    bool unsaved() const;
    void mark_saved();
    // A new black canvas with an empty text, nothing unsaved and no history.
    void clear();

    // Steps kept to undo; older ones are dropped.
    static constexpr size_t UNDO_STEPS = 100;

private:
    struct State {
        QImage image;
        PictureText text;
        bool drawn_by_hand = false;
    };

    void remember();
    void draw_line(const QPoint& from, const QPoint& to, QRgb colour);
    void set_pixel(int x, int y, QRgb colour);

    State state_;
    State saved_;
    std::vector<State> undo_;
    std::vector<State> redo_;
    QPoint stroke_end_;
    QRgb stroke_colour_ = 0;
};

}  // namespace services
