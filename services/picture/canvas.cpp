/*
 * Keeps the picture editor's canvas state (pixels, the text they come from, whether the pixels
 * were changed by hand) together with a saved snapshot and undo and redo stacks of whole states.
 * Every editing entry point calls remember() once before it changes anything, so each change is
 * exactly one undo step; a stroke calls it only in begin_stroke, and continue_stroke then extends
 * the same step. All pixel writes go through set_pixel, which is the only place that marks the
 * pixels as drawn by hand. Text changes go through render_text, and a failed render leaves the
 * pixels untouched.
 */
#include "services/picture/canvas.h"

#include "core/globals.h"
#include "core/picture_files.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace services {

PictureCanvas::PictureCanvas()
{
    // RGB888 stores three bytes per pixel, which set_pixel's x * 3 offsets rely on.
    state_.image = QImage(DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    state_.image.fill(state_.text.background);
    // The snapshot equals the state, so a new canvas reports nothing unsaved.
    saved_ = state_;
}

void PictureCanvas::remember()
{
    // The whole State is stored, image included; QImage shares pixel data between copies until one
    // of them is written.
    undo_.push_back(state_);
    // At most UNDO_STEPS entries are kept; the oldest goes first.
    if (undo_.size() > UNDO_STEPS)
        undo_.erase(undo_.begin());
    // Any new change drops the redo branch.
    redo_.clear();
}

QString PictureCanvas::text_problem() const
{
    try {
        // The rendered image is discarded; the render is made only to see whether it throws.
        render_text(state_.text);
        return QString();
    } catch (const PictureTextError& error) {
        return QString::fromUtf8(error.what());
    }
}

QString PictureCanvas::save_refusal() const
{
    const QString problem = text_problem();
    if (problem.isEmpty())
        return QString();
    return QStringLiteral("текст не нарисован — %1. Исправьте текст или отмените его изменение (Ctrl+Z).").arg(problem);
}

TextEffect PictureCanvas::text_effect(const PictureText& text) const
{
    // An equal text is reported before any rendering is done.
    if (text == state_.text)
        return TextEffect::Unchanged;
    QImage drawn;
    try {
        drawn = render_text(text).image;
    } catch (const PictureTextError&) {
        return TextEffect::NotDrawn;
    }
    // A hand-drawn picture that happens to equal the new rendering counts as Draws, since nothing
    // would be lost.
    return state_.drawn_by_hand && drawn != state_.image ? TextEffect::ReplacesDrawing : TextEffect::Draws;
}

void PictureCanvas::set_text(const PictureText& text)
{
    // An equal text makes no undo step.
    if (text == state_.text)
        return;
    // The step is recorded before rendering, so a text that cannot be drawn is still one undoable
    // change.
    remember();
    state_.text = text;
    try {
        state_.image = render_text(text).image;
        // Only a successful render clears the hand-drawn mark; on failure the old mark stays with
        // the old pixels.
        state_.drawn_by_hand = false;
    } catch (const PictureTextError&) {
        // The pixels stay as they were; text_problem() says why.
    }
}

void PictureCanvas::open(const QImage& picture, const PictureText* text)
{
    state_.image = core::fit_to_display(picture);
    if (text) {
        state_.text = *text;
    } else {
        // Only the lines are reset to one empty line; the face, colours and other settings stay
        // from the current text.
        state_.text.lines = QStringList{QString()};
    }
    try {
        // An opened picture that is exactly its text drawn counts as not hand drawn, so editing
        // the text will not prompt.
        state_.drawn_by_hand = render_text(state_.text).image != state_.image;
    } catch (const PictureTextError&) {
        state_.drawn_by_hand = true;
    }
    // Undo across an open is impossible: the history starts from the opened picture.
    undo_.clear();
    redo_.clear();
    saved_ = state_;
}

bool PictureCanvas::unsaved() const
{
    return state_.image != saved_.image || !(state_.text == saved_.text);
}

void PictureCanvas::mark_saved()
{
    saved_ = state_;
}

void PictureCanvas::clear()
{
    *this = PictureCanvas();
}

void PictureCanvas::set_pixel(int x, int y, QRgb colour)
{
    QImage& image = state_.image;
    // Off-canvas points are ignored, so draw_line and fill may pass coordinates outside the
    // picture.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    // The colour's alpha is dropped; only red, green and blue are stored.
    const uchar wanted[3] = {static_cast<uchar>(qRed(colour)), static_cast<uchar>(qGreen(colour)),
                             static_cast<uchar>(qBlue(colour))};
    // Read-only first: a detaching write would copy the picture for a pixel that stays.
    const uchar* const present = image.constScanLine(y) + x * 3;
    // Writing the colour a pixel already has leaves the hand-drawn mark unchanged.
    if (std::equal(wanted, wanted + 3, present))
        return;
    std::copy(wanted, wanted + 3, image.scanLine(y) + x * 3);
    state_.drawn_by_hand = true;
}

void PictureCanvas::draw_line(const QPoint& from, const QPoint& to, QRgb colour)
{
    // Bresenham's line: every pixel whole, none skipped.
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    const int dy = -std::abs(to.y() - y);
    const int step_x = x < to.x() ? 1 : -1;
    const int step_y = y < to.y() ? 1 : -1;
    // For (0,0) to (3,1): dx=3, dy=-1, error=2; the loop sets (0,0), (1,0), (2,1), (3,1).
    int error = dx + dy;
    for (;;) {
        set_pixel(x, y, colour);
        // The end point is included; a line from a point to itself sets one pixel.
        if (x == to.x() && y == to.y())
            return;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += step_x;
        }
        if (twice <= dx) {
            error += dx;
            y += step_y;
        }
    }
}

void PictureCanvas::begin_stroke(const QPoint& pixel, QRgb colour)
{
    // One history step for the whole stroke, however many continue_stroke calls follow.
    remember();
    stroke_end_ = pixel;
    stroke_colour_ = colour;
    set_pixel(pixel.x(), pixel.y(), colour);
}

void PictureCanvas::continue_stroke(const QPoint& pixel)
{
    // Relies on begin_stroke having set stroke_end_ and stroke_colour_; the repeated start pixel
    // is a no-op in set_pixel.
    draw_line(stroke_end_, pixel, stroke_colour_);
    stroke_end_ = pixel;
}

void PictureCanvas::line(const QPoint& from, const QPoint& to, QRgb colour)
{
    remember();
    draw_line(from, to, colour);
}

void PictureCanvas::rectangle(const QPoint& corner, const QPoint& opposite, QRgb colour)
{
    remember();
    // When both corners share an x or a y, the four lines overlap into one line or one pixel.
    const QPoint other_x(opposite.x(), corner.y());
    const QPoint other_y(corner.x(), opposite.y());
    draw_line(corner, other_x, colour);
    draw_line(other_x, opposite, colour);
    draw_line(opposite, other_y, colour);
    draw_line(other_y, corner, colour);
}

void PictureCanvas::fill(const QPoint& pixel, QRgb colour)
{
    const QImage& image = state_.image;
    if (!image.rect().contains(pixel))
        return;
    // Both sides are forced opaque so that the alpha of the caller's colour cannot make equal
    // colours compare unequal.
    const QRgb target = image.pixel(pixel) | 0xff000000;
    // Besides avoiding an empty undo step, this return stops an endless loop: recoloured pixels
    // would still match the target and be pushed forever.
    if (target == (colour | 0xff000000))
        return;
    remember();
    // An explicit stack instead of recursion; each recoloured pixel stops matching the target, so
    // every pixel is filled at most once.
    std::vector<QPoint> pending{pixel};
    while (!pending.empty()) {
        const QPoint next = pending.back();
        pending.pop_back();
        // `image` refers to state_.image, so this check sees the colours that set_pixel has
        // already written.
        if (!image.rect().contains(next) || (image.pixel(next) | 0xff000000) != target)
            continue;
        set_pixel(next.x(), next.y(), colour);
        pending.insert(pending.end(), {next + QPoint(1, 0), next - QPoint(1, 0), next + QPoint(0, 1), next - QPoint(0, 1)});
    }
}

void PictureCanvas::undo()
{
    if (undo_.empty())
        return;
    // The current state moves to the opposite stack before being replaced, so undo and redo stay
    // inverse.
    redo_.push_back(state_);
    state_ = undo_.back();
    undo_.pop_back();
}

void PictureCanvas::redo()
{
    if (redo_.empty())
        return;
    undo_.push_back(state_);
    state_ = redo_.back();
    redo_.pop_back();
}

}  // namespace services
