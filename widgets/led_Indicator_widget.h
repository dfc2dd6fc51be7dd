#pragma once

#include "widgets/layer_names.h"

#include <QAbstractButton>
#include <QColor>

namespace widgets {

// A round two-state lamp. The lamp state is the button's checked state; the
// widget draws itself completely (no text, icon or focus frame).
class LedIndicator : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QColor onColor1 READ onColor1 WRITE setOnColor1)
    Q_PROPERTY(QColor onColor2 READ onColor2 WRITE setOnColor2)
    Q_PROPERTY(QColor offColor1 READ offColor1 WRITE setOffColor1)
    Q_PROPERTY(QColor offColor2 READ offColor2 WRITE setOffColor2)

public:
    // Diameter of the drawing in logical units; the painter scales it to the widget.
    static constexpr double scaledSize = 1000.0;

    explicit LedIndicator(QWidget *parent = nullptr);

    QColor onColor1() const { return on_color_1; }
    QColor onColor2() const { return on_color_2; }
    QColor offColor1() const { return off_color_1; }
    QColor offColor2() const { return off_color_2; }

    // The setters only store the colour: it shows at the next repaint.
    void setOnColor1(const QColor &color) { on_color_1 = color; }
    void setOnColor2(const QColor &color) { on_color_2 = color; }
    void setOffColor1(const QColor &color) { off_color_1 = color; }
    void setOffColor2(const QColor &color) { off_color_2 = color; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor on_color_1;
    QColor on_color_2;
    QColor off_color_1;
    QColor off_color_2;
};

}  // namespace widgets
