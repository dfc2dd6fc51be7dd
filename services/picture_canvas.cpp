/*
 * Keeps the editor's picture as an RGB888 image, with bounded undo and redo stacks of whole-image
 * copies, and draws on it with line, rectangle, fill and stroke operations. Each public change
 * first calls remember, which pushes the current image onto undo and clears redo; drawing then
 * writes straight into the scan lines. begin_stroke takes the one snapshot for a stroke, and
 * continue_stroke draws on from the last point without taking another, so a stroke undoes as one
 * step.
 */
#include "services/picture_canvas.h"

#include "core/globals.h"
#include "core/picture_files.h"

#include <cstdlib>
#include <vector>

namespace services {

// The canvas starts at the display's width and the largest image height, filled black.
PictureCanvas::PictureCanvas() : image_(DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888)
{
    image_.fill(Qt::black);
}

void PictureCanvas::remember()
{
    // Past UNDO_STEPS the oldest copy is dropped from the front. Clearing redo stops a new change
    // from being followed by a redo of an older branch.
    undo_.push_back(image_);
    if (undo_.size() > UNDO_STEPS)
        undo_.erase(undo_.begin());
    redo_.clear();
}

void PictureCanvas::replace(const QImage& picture)
{
    const QImage fitted = core::fit_to_display(picture);
    // A picture that fits to exactly the current image adds no undo step.
    if (fitted == image_)
        return;
    remember();
    image_ = fitted;
}

void PictureCanvas::set_pixel(int x, int y, QRgb colour)
{
    // Points outside the image are ignored, so lines and strokes may run past the edges.
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
        return;
    // Format_RGB888 stores three bytes per pixel, in red, green, blue order, so x is scaled by 3
    // within the row.
    uchar* const rgb = image_.scanLine(y) + x * 3;
    rgb[0] = static_cast<uchar>(qRed(colour));
    rgb[1] = static_cast<uchar>(qGreen(colour));
    rgb[2] = static_cast<uchar>(qBlue(colour));
}

void PictureCanvas::draw_line(const QPoint& from, const QPoint& to, QRgb colour)
{
    // Bresenham's line: every pixel whole, none skipped.
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    // dy is kept negative so that one error term serves both axes. From (0,0) to (3,1): dx 3, dy
    // -1, error 2, and the pixels set are (0,0), (1,0), (2,1), (3,1).
    const int dy = -std::abs(to.y() - y);
    const int step_x = x < to.x() ? 1 : -1;
    const int step_y = y < to.y() ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        set_pixel(x, y, colour);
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
    remember();
    stroke_end_ = pixel;
    stroke_colour_ = colour;
    set_pixel(pixel.x(), pixel.y(), colour);
}

void PictureCanvas::continue_stroke(const QPoint& pixel)
{
    // No snapshot is taken here, because begin_stroke's covers the whole stroke. Joining
    // successive mouse points by lines leaves no gaps when the mouse moves fast.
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
    // These are the two remaining corners, so the four lines trace the outline whichever way the
    // corners lie.
    const QPoint other_x(opposite.x(), corner.y());
    const QPoint other_y(corner.x(), opposite.y());
    draw_line(corner, other_x, colour);
    draw_line(other_x, opposite, colour);
    draw_line(opposite, other_y, colour);
    draw_line(other_y, corner, colour);
}

void PictureCanvas::fill(const QPoint& pixel, QRgb colour)
{
    if (!image_.rect().contains(pixel))
        return;
    // Alpha is forced to opaque on both sides, so only RGB is compared. Filling with the colour
    // already there returns before an undo step is taken; without that check, painted pixels would
    // still match the target and the loop would never end.
    const QRgb target = image_.pixel(pixel) | 0xff000000;
    if (target == (colour | 0xff000000))
        return;
    remember();
    // An explicit stack replaces recursion. Neighbours are pushed unchecked and filtered when
    // popped, whether they lie off the image or are already painted.
    std::vector<QPoint> pending{pixel};
    while (!pending.empty()) {
        const QPoint next = pending.back();
        pending.pop_back();
        if (!image_.rect().contains(next) || (image_.pixel(next) | 0xff000000) != target)
            continue;
        set_pixel(next.x(), next.y(), colour);
        pending.insert(pending.end(), {next + QPoint(1, 0), next - QPoint(1, 0), next + QPoint(0, 1), next - QPoint(0, 1)});
    }
}

void PictureCanvas::undo()
{
    if (undo_.empty())
        return;
    redo_.push_back(image_);
    image_ = undo_.back();
    undo_.pop_back();
}

void PictureCanvas::redo()
{
    if (redo_.empty())
        return;
    undo_.push_back(image_);
    image_ = redo_.back();
    redo_.pop_back();
}

}  // namespace services
