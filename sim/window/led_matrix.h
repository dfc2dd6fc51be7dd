#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace sim::window {

// The display's matrix drawn as round LEDs in the manner of the configurator's lamps:
// a light and a dark bezel around each lamp. A lamp is filled with its pixel's colour
// exactly (a dark pixel is an unlit LED), with a glint at the top left that leaves
// its centre alone, so that the centre of each LED shows the frame's pixel.
class LedMatrix : public QWidget {
    Q_OBJECT
public:
    explicit LedMatrix(QWidget* parent = nullptr);

    // The frame shown, one pixel per LED; a frame of another size is cut or padded dark.
    void set_frame(const QImage& frame);
    QImage frame() const { return frame_; }
    // Centre of an LED in widget coordinates: the pixel whose colour is the LED's.
    QPoint led_centre(int column, int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int cell() const;
    QPoint origin() const;
    void make_layers();

    QImage frame_;
    QPixmap bezels_;  // every LED's bezel, drawn once per size
    QPixmap glints_;  // every lamp's glint, drawn once per size
};

}  // namespace sim::window
