#include "sim/window/led_matrix.h"

#include "sim/window/display_view.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace sim::window {

namespace {

constexpr int PREFERRED_CELL = 9;
constexpr int SMALLEST_CELL = 5;

// Bezel shading of the configurator's lamps: light at position 0, dark at position 1.
const QColor BEZEL_LIGHT(224, 224, 224);
const QColor BEZEL_DARK(28, 28, 28);

// The lamps' proportions: outer bezel, inner bezel and lamp radii of a drawing 1000 across.
constexpr double OUTER_RADIUS = 0.50;
constexpr double INNER_RADIUS = 0.45;
constexpr double LAMP_RADIUS = 0.40;

QRadialGradient corner_gradient(const QPointF& centre, double radius, double corner, const QColor& at_0,
                                const QColor& at_1)
{
    const QPointF focus = centre + QPointF(corner, corner) * radius;
    QRadialGradient gradient(focus, 3.0 * radius, focus);
    gradient.setColorAt(0.0, at_0);
    gradient.setColorAt(1.0, at_1);
    return gradient;
}

}  // namespace

LedMatrix::LedMatrix(QWidget* parent) : QWidget(parent), frame_(MATRIX_WIDTH, MATRIX_HEIGHT, QImage::Format_RGB888)
{
    frame_.fill(Qt::black);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedMatrix::set_frame(const QImage& frame)
{
    QImage fitted(MATRIX_WIDTH, MATRIX_HEIGHT, QImage::Format_RGB888);
    fitted.fill(Qt::black);
    QPainter(&fitted).drawImage(0, 0, frame);
    if (fitted == frame_)
        return;
    frame_ = fitted;
    update();
}

int LedMatrix::cell() const
{
    return std::max(SMALLEST_CELL, std::min(width() / MATRIX_WIDTH, height() / MATRIX_HEIGHT));
}

QPoint LedMatrix::origin() const
{
    return QPoint((width() - cell() * MATRIX_WIDTH) / 2, (height() - cell() * MATRIX_HEIGHT) / 2);
}

QPoint LedMatrix::led_centre(int column, int row) const
{
    const int size = cell();
    return origin() + QPoint(column * size + size / 2, row * size + size / 2);
}

QSize LedMatrix::sizeHint() const
{
    return QSize(MATRIX_WIDTH * PREFERRED_CELL, MATRIX_HEIGHT * PREFERRED_CELL);
}

QSize LedMatrix::minimumSizeHint() const
{
    return QSize(MATRIX_WIDTH * SMALLEST_CELL, MATRIX_HEIGHT * SMALLEST_CELL);
}

void LedMatrix::resizeEvent(QResizeEvent* /*event*/)
{
    make_layers();
}

void LedMatrix::make_layers()
{
    const int size = cell();
    const QSize area(MATRIX_WIDTH * size, MATRIX_HEIGHT * size);
    bezels_ = QPixmap(area);
    bezels_.fill(Qt::black);
    glints_ = QPixmap(area);
    glints_.fill(Qt::transparent);

    QPainter bezels(&bezels_);
    QPainter glints(&glints_);
    bezels.setRenderHint(QPainter::Antialiasing);
    glints.setRenderHint(QPainter::Antialiasing);
    bezels.setPen(Qt::NoPen);
    glints.setPen(Qt::NoPen);
    for (int row = 0; row < MATRIX_HEIGHT; ++row) {
        for (int column = 0; column < MATRIX_WIDTH; ++column) {
            const QPointF centre(column * size + size / 2, row * size + size / 2);
            const double outer = OUTER_RADIUS * size;
            bezels.setBrush(corner_gradient(centre, outer, -1.0, BEZEL_LIGHT, BEZEL_DARK));
            bezels.drawEllipse(centre, outer, outer);
            bezels.setBrush(corner_gradient(centre, outer, 1.0, BEZEL_LIGHT, BEZEL_DARK));
            bezels.drawEllipse(centre, INNER_RADIUS * size, INNER_RADIUS * size);

            // Up and to the left of the centre, never reaching the centre pixel.
            const double lamp = LAMP_RADIUS * size;
            const QPointF spot = centre - QPointF(0.45 * lamp, 0.45 * lamp);
            QRadialGradient glint(spot, 0.3 * lamp);
            glint.setColorAt(0.0, QColor(255, 255, 255, 150));
            glint.setColorAt(1.0, QColor(255, 255, 255, 0));
            glints.setBrush(glint);
            glints.drawEllipse(spot, 0.3 * lamp, 0.3 * lamp);
        }
    }
}

void LedMatrix::paintEvent(QPaintEvent* /*event*/)
{
    if (bezels_.isNull())
        make_layers();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QPoint corner = origin();
    painter.drawPixmap(corner, bezels_);

    const int size = cell();
    const double lamp = LAMP_RADIUS * size;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int row = 0; row < MATRIX_HEIGHT; ++row) {
        for (int column = 0; column < MATRIX_WIDTH; ++column) {
            painter.setBrush(QColor(frame_.pixel(column, row)));
            const QPointF centre(corner.x() + column * size + size / 2, corner.y() + row * size + size / 2);
            painter.drawEllipse(centre, lamp, lamp);
        }
    }
    painter.drawPixmap(corner, glints_);
}

}  // namespace sim::window
