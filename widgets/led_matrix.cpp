/*
 * Draws one round lamp per pixel of an RGB888 frame, with the cell either fitted to the widget or
 * fixed by set_cell_size. cell, origin, led_centre and led_at all derive from the same cell size
 * and centred origin, so points and lamp indices convert consistently. make_layers pre-draws a
 * bezel and a glint pixmap for the current cell. lamp composes one pixmap per colour on top of
 * them and caches it, and the cache is emptied when the cell changes or it fills. paintEvent draws
 * only the lamps touching the dirty rectangle.
 */
#include "widgets/led_matrix.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace widgets {

namespace {

// Used by sizeHint without a fixed cell: the 48×16 frame asks for 432×144 pixels.
constexpr int PREFERRED_CELL = 9;
constexpr int MATRIX_WIDTH = 48;
constexpr int MATRIX_HEIGHT = 16;
// Lamps of more colours than this are drawn afresh rather than kept.
constexpr int KEPT_LAMPS = 64;

// Bezel shading of the configurator's lamps: light at position 0, dark at position 1.
const QColor BEZEL_LIGHT(224, 224, 224);
const QColor BEZEL_DARK(28, 28, 28);

// The lamps' proportions: outer bezel, inner bezel and lamp radii of a drawing 1000 across.
constexpr double OUTER_RADIUS = 0.50;
// Fractions of the cell: with a 9-pixel cell the radii are 4.5, 4.05 and 3.6.
constexpr double INNER_RADIUS = 0.45;
constexpr double LAMP_RADIUS = 0.40;

// corner -1 puts the focus towards the top left and +1 towards the bottom right. With centre (4,4)
// and radius 4.5, corner -1 gives focus (-0.5,-0.5) and a gradient radius of 13.5, which covers
// the whole cell.
QRadialGradient corner_gradient(const QPointF& centre, double radius, double corner, const QColor& at_0,
                                const QColor& at_1)
{
    const QPointF focus = centre + QPointF(corner, corner) * radius;
    QRadialGradient gradient(focus, 3.0 * radius, focus);
    gradient.setColorAt(0.0, at_0);
    gradient.setColorAt(1.0, at_1);
    return gradient;
}

// Transparent, so the glint laid over a lamp leaves the lamp visible.
QPixmap transparent_cell(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

LedMatrix::LedMatrix(QWidget* parent) : QWidget(parent), frame_(MATRIX_WIDTH, MATRIX_HEIGHT, QImage::Format_RGB888)
{
    frame_.fill(Qt::black);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // paintEvent fills its whole area black itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedMatrix::set_matrix_size(const QSize& size)
{
    // A new size starts black: the picture shown before is dropped, not scaled.
    if (size == frame_.size() || size.isEmpty())
        return;
    QImage resized(size, QImage::Format_RGB888);
    resized.fill(Qt::black);
    frame_ = resized;
    updateGeometry();
    update();
}

void LedMatrix::set_frame(const QImage& frame)
{
    QImage fitted(frame_.size(), QImage::Format_RGB888);
    fitted.fill(Qt::black);
    // The frame is placed at the top left, so larger frames are cropped and smaller ones leave
    // black. A 40×16 image on a 48×16 matrix leaves columns 40 to 47 black.
    QPainter(&fitted).drawImage(0, 0, frame);
    if (fitted == frame_)
        return;
    frame_ = fitted;
    update();
}

void LedMatrix::set_cell_size(int pixels)
{
    // Zero or less returns to fitting the widget; a small positive value is raised to
    // SMALLEST_CELL.
    fixed_cell_ = pixels > 0 ? std::max(SMALLEST_CELL, pixels) : 0;
    updateGeometry();
    update();
}

int LedMatrix::cell() const
{
    if (fixed_cell_ > 0)
        return fixed_cell_;
    // A 500×200 widget with a 48×16 frame gives min(10, 12) = 10. The result never drops below
    // SMALLEST_CELL, even if the grid then overflows the widget.
    return std::max(SMALLEST_CELL, std::min(width() / frame_.width(), height() / frame_.height()));
}

QPoint LedMatrix::origin() const
{
    // With cell 10 in 500×200 the origin is (10,20). It is clamped at 0, so an oversized grid runs
    // off the right and bottom edges.
    return QPoint(std::max(0, (width() - cell() * frame_.width()) / 2),
                  std::max(0, (height() - cell() * frame_.height()) / 2));
}

QPoint LedMatrix::led_centre(int column, int row) const
{
    const int size = cell();
    return origin() + QPoint(column * size + size / 2, row * size + size / 2);
}

QPoint LedMatrix::led_at(const QPoint& point) const
{
    const QPoint inside = point - origin();
    const int size = cell();
    // This is checked before dividing because integer division truncates towards zero: x = -5
    // would otherwise map to column 0.
    if (inside.x() < 0 || inside.y() < 0)
        return {-1, -1};
    const QPoint led(inside.x() / size, inside.y() / size);
    if (led.x() >= frame_.width() || led.y() >= frame_.height())
        return {-1, -1};
    return led;
}

QSize LedMatrix::sizeHint() const
{
    const int size = fixed_cell_ > 0 ? fixed_cell_ : PREFERRED_CELL;
    return frame_.size() * size;
}

QSize LedMatrix::minimumSizeHint() const
{
    return frame_.size() * (fixed_cell_ > 0 ? fixed_cell_ : SMALLEST_CELL);
}

void LedMatrix::resizeEvent(QResizeEvent* /*event*/)
{
    // The layers are redrawn only when the cell size really changes.
    if (layers_cell_ != cell())
        make_layers();
}

void LedMatrix::make_layers()
{
    const int size = cell();
    layers_cell_ = size;
    // Cached lamps have the old cell size and must be redrawn.
    lamps_.clear();
    // Integer halves, e.g. cell 9 gives (4,4), the same centre lamp() uses.
    const QPointF centre(size / 2, size / 2);

    bezel_ = QPixmap(size, size);
    // The corners are black, not transparent, so each lamp pixmap covers its whole cell as the
    // opaque paint needs.
    bezel_.fill(Qt::black);
    QPainter bezel(&bezel_);
    bezel.setRenderHint(QPainter::Antialiasing);
    bezel.setPen(Qt::NoPen);
    const double outer = OUTER_RADIUS * size;
    bezel.setBrush(corner_gradient(centre, outer, -1.0, BEZEL_LIGHT, BEZEL_DARK));
    bezel.drawEllipse(centre, outer, outer);
    bezel.setBrush(corner_gradient(centre, outer, 1.0, BEZEL_LIGHT, BEZEL_DARK));
    bezel.drawEllipse(centre, INNER_RADIUS * size, INNER_RADIUS * size);

    // Up and to the left of the centre, never reaching the centre pixel.
    glint_ = transparent_cell(size);
    QPainter glint(&glint_);
    glint.setRenderHint(QPainter::Antialiasing);
    glint.setPen(Qt::NoPen);
    const double lamp = LAMP_RADIUS * size;
    // The glint's near edge stays 0.45·√2·lamp − 0.3·lamp ≈ 0.34·lamp from the centre.
    const QPointF spot = centre - QPointF(0.45 * lamp, 0.45 * lamp);
    QRadialGradient gradient(spot, 0.3 * lamp);
    gradient.setColorAt(0.0, QColor(255, 255, 255, 150));
    gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
    glint.setBrush(gradient);
    glint.drawEllipse(spot, 0.3 * lamp, 0.3 * lamp);
}

const QPixmap& LedMatrix::lamp(QRgb colour)
{
    const auto kept = lamps_.constFind(colour);
    if (kept != lamps_.constEnd())
        return *kept;
    // Clearing everything at 64 colours bounds the memory. paintEvent uses the returned reference
    // before the next call, which may clear the hash.
    if (lamps_.size() >= KEPT_LAMPS)
        lamps_.clear();
    const int size = cell();
    QPixmap pixmap = bezel_;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colour));
    const double radius = LAMP_RADIUS * size;
    painter.drawEllipse(QPointF(size / 2, size / 2), radius, radius);
    painter.drawPixmap(0, 0, glint_);
    // The painter is ended before the pixmap is copied into the cache.
    painter.end();
    return *lamps_.insert(colour, pixmap);
}

void LedMatrix::paintEvent(QPaintEvent* event)
{
    if (layers_cell_ != cell())
        make_layers();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QPoint corner = origin();
    const int size = cell();
    // Only the LEDs of the part to be painted: a wide canvas in a scroll area shows a few.
    const QRect dirty = event->rect().translated(-corner);
    const int first_column = std::max(0, dirty.left() / size);
    const int last_column = std::min(frame_.width() - 1, dirty.right() / size);
    const int first_row = std::max(0, dirty.top() / size);
    const int last_row = std::min(frame_.height() - 1, dirty.bottom() / size);
    for (int row = first_row; row <= last_row; ++row) {
        const uchar* const line = frame_.constScanLine(row);
        for (int column = first_column; column <= last_column; ++column) {
            // RGB888 stores three bytes per pixel, in red, green, blue order.
            const uchar* const rgb = line + column * 3;
            painter.drawPixmap(corner.x() + column * size, corner.y() + row * size, lamp(qRgb(rgb[0], rgb[1], rgb[2])));
        }
    }
}

}  // namespace widgets
