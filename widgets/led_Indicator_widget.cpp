#include "widgets/led_Indicator_widget.h"

#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>

namespace widgets {

namespace {

// Bezel shading: light at position 0, dark at position 1.
const QColor BEZEL_LIGHT(224, 224, 224);
const QColor BEZEL_DARK(28, 28, 28);

// A radial gradient centred (and focused) on the given corner of the drawing.
QRadialGradient corner_gradient(double corner, const QColor &at_0, const QColor &at_1)
{
    const QPointF centre(corner, corner);
    QRadialGradient gradient(centre, 1500.0, centre);
    gradient.setColorAt(0.0, at_0);
    gradient.setColorAt(1.0, at_1);
    return gradient;
}

}  // namespace

LedIndicator::LedIndicator(QWidget *parent)
    : QAbstractButton(parent),
      on_color_1(255, 0, 0),
      on_color_2(176, 0, 0),
      off_color_1(28, 0, 0),
      off_color_2(156, 0, 0)
{
    setMinimumSize(16, 16);
    setCheckable(true);
    setChecked(false);
}

void LedIndicator::resizeEvent(QResizeEvent * /*event*/)
{
    // The drawing scales with the widget: redraw all of it at the new size.
    update();
}

void LedIndicator::paintEvent(QPaintEvent * /*event*/)
{
    const double real_size = std::min(width(), height());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Not cosmetic: the outline scales with the drawing like everything else.
    QPen pen(QBrush(Qt::black), 1.0);
    pen.setCosmetic(false);
    painter.setPen(pen);

    // Logical units -500..500 across the smaller side, centred: a circle on any widget shape.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(real_size / scaledSize, real_size / scaledSize);

    const double top_left = -500.0;
    const double bottom_right = 500.0;
    const QPointF origin(0.0, 0.0);

    painter.setBrush(corner_gradient(top_left, BEZEL_LIGHT, BEZEL_DARK));
    painter.drawEllipse(origin, 500.0, 500.0);

    painter.setBrush(corner_gradient(bottom_right, BEZEL_LIGHT, BEZEL_DARK));
    painter.drawEllipse(origin, 450.0, 450.0);

    if (isChecked())
        painter.setBrush(corner_gradient(top_left, on_color_1, on_color_2));
    else
        painter.setBrush(corner_gradient(bottom_right, off_color_1, off_color_2));
    painter.drawEllipse(origin, 400.0, 400.0);
}

}  // namespace widgets
