#pragma once
// A matrix of round LEDs in the manner of the configurator's lamps: a light and
// a dark bezel around each lamp. A lamp is filled with its pixel's colour
// exactly (a dark pixel is an unlit LED), with a glint at the top left that
// leaves its centre alone, so that the centre of each LED shows the frame's
// pixel. The simulated display's window shows its 48 x 16 matrix with it, the
// picture editor its canvas of up to 512 columns.

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace widgets {

class LedMatrix : public QWidget {
    Q_OBJECT
public:
    explicit LedMatrix(QWidget* parent = nullptr);

    // The LEDs across and down; 48 x 16 until set.
    void set_matrix_size(const QSize& size);
    QSize matrix_size() const { return frame_.size(); }
    // The frame shown, one pixel per LED; a frame of another size is cut or padded dark.
    void set_frame(const QImage& frame);
    QImage frame() const { return frame_; }
    // Pixels per LED: 0 (the start) fits the matrix to the widget, at least
    // SMALLEST_CELL; a number fixes it, and the widget asks for that size.
    void set_cell_size(int pixels);
    int cell_size() const { return cell(); }
    // Centre of an LED in widget coordinates: the pixel whose colour is the LED's.
    QPoint led_centre(int column, int row) const;
    // The LED (column, row) under a point of the widget; (-1, -1) outside the matrix.
    QPoint led_at(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int SMALLEST_CELL = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int cell() const;
    QPoint origin() const;
    void make_layers();
    const QPixmap& lamp(QRgb colour);

    QImage frame_;
    int fixed_cell_ = 0;
    int layers_cell_ = 0;
    QPixmap bezel_;               // one LED's bezel and glint-free background, drawn once per size
    QPixmap glint_;               // one lamp's glint, drawn once per size
    QHash<QRgb, QPixmap> lamps_;  // a lamp of each colour shown, drawn once per size
};

}  // namespace widgets
