#pragma once
// The picture editor's canvas without its window: 16 rows of 48 to 512 columns
// in 8-bit RGB, the drawing tools, and undo and redo. Every change is one step
// to undo; a pencil stroke is one change however many pixels it sets.

#include "services/layer_names.h"

#include <QImage>
#include <QPoint>
#include <QRgb>

#include <vector>

namespace services {

class PictureCanvas {
public:
    // A black canvas of the display's 48 columns.
    PictureCanvas();

    const QImage& image() const { return image_; }
    int width() const { return image_.width(); }

    // The whole picture replaced (a text drawn, a file imported), fitted to 16
    // rows and 48..512 columns as an upload fits a picture file.
    void replace(const QImage& picture);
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

    // Steps kept to undo; older ones are dropped.
    static constexpr size_t UNDO_STEPS = 100;

private:
    void remember();
    void draw_line(const QPoint& from, const QPoint& to, QRgb colour);
    void set_pixel(int x, int y, QRgb colour);

    QImage image_;
    std::vector<QImage> undo_;
    std::vector<QImage> redo_;
    QPoint stroke_end_;
    QRgb stroke_colour_ = 0;
};

}  // namespace services
