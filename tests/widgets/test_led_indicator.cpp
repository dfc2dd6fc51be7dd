// The LED lamp: geometry of the drawing, its colours and shading, and when it repaints.
#include "widgets/led_Indicator_widget.h"

#include <QtTest>

using namespace widgets;

namespace {

// Draws the lamp alone on a transparent image of its size.
QImage draw(LedIndicator &led)
{
    // Premultiplied ARGB filled with transparency, so every pixel the lamp does not paint keeps
    // alpha 0.
    QImage image(led.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags mean no window background and no children, so the image holds only what
    // the lamp paints itself.
    led.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Equal channels give a grey; a difference of 1 is allowed for rounding in the shading.
bool isGrey(const QColor &colour)
{
    return qAbs(colour.red() - colour.green()) <= 1 && qAbs(colour.green() - colour.blue()) <= 1;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The number of paint events and the area of the last one; the test resets the count between
    // steps.
    int paints = 0;
    QRect lastRect;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastRect = static_cast<QPaintEvent *>(event)->rect();
        }
        // Returns false so the lamp still receives and handles each paint event.
        return false;
    }
};

}  // namespace

class TestLedIndicator : public QObject
{
    Q_OBJECT

private slots:
    void startsAsUncheckedCheckableButton();
    void colourProperties_data();
    void colourProperties();
    void drawsCentredCircleOnWideWidget();
    void lampColourFollowsState_data();
    void lampColourFollowsState();
    void gradientsRunBetweenTheirColours_data();
    void gradientsRunBetweenTheirColours();
    void bezelsAreShadedOppositeWays();
    void looksTheSameWhateverItsInteraction_data();
    void looksTheSameWhateverItsInteraction();
    void colourChangeWaitsForRepaint();
};

// A new lamp is a checkable button that starts off and is never smaller than 16×16. Clicking it
// turns it on, like any checkable button.
void TestLedIndicator::startsAsUncheckedCheckableButton()
{
    QWidget parent;
    LedIndicator led(&parent);
    QCOMPARE(led.parentWidget(), &parent);
    QCOMPARE(led.minimumSize(), QSize(16, 16));
    QVERIFY(led.isCheckable());
    QVERIFY(!led.isChecked());
    QCOMPARE(LedIndicator::scaledSize, 1000.0);

    led.click();
    QVERIFY(led.isChecked());
}

void TestLedIndicator::colourProperties_data()
{
    // Each row's tag is a property name, which colourProperties reads back through currentDataTag.
    QTest::addColumn<QColor>("defaultColour");
    QTest::newRow("onColor1") << QColor(255, 0, 0);
    QTest::newRow("onColor2") << QColor(176, 0, 0);
    QTest::newRow("offColor1") << QColor(28, 0, 0);
    QTest::newRow("offColor2") << QColor(156, 0, 0);
}

void TestLedIndicator::colourProperties()
{
    QFETCH(QColor, defaultColour);
    // The data tag doubles as the property name, so each row reads and writes a different
    // property.
    const char *name = QTest::currentDataTag();
    LedIndicator led;
    const QVariant value = led.property(name);
    QCOMPARE(value.userType(), int(QMetaType::QColor));
    QCOMPARE(value.value<QColor>(), defaultColour);
    QCOMPARE(value.value<QColor>().alpha(), 255);

    // setProperty returns true only for a property declared on the class, so this also checks that
    // the property exists.
    QVERIFY(led.setProperty(name, QColor(1, 2, 3)));
    QCOMPARE(led.property(name).value<QColor>(), QColor(1, 2, 3));
    // Each property has a storage of its own.
    for (const char *other : {"onColor1", "onColor2", "offColor1", "offColor2"}) {
        if (qstrcmp(other, name) != 0)
            QVERIFY(led.property(other).value<QColor>() != QColor(1, 2, 3));
    }
}

// A 40×20 lamp: the circle's diameter is the smaller side, 20, and it is centred across the width.
void TestLedIndicator::drawsCentredCircleOnWideWidget()
{
    LedIndicator led;
    led.resize(40, 20);
    const QImage image = draw(led);

    // 20 pixels across, 10 empty pixels on either side. Where the circle touches the
    // sides, antialiasing of its outline may leave an alpha of 1 in the next column.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (x < 10 || x >= 30)
                QVERIFY2(qAlpha(image.pixel(x, y)) <= 1, qPrintable(QString("%1,%2").arg(x).arg(y)));
        }
    }
    // Points just inside the circle on each side: left, right, top and bottom.
    for (const QPoint edge : {QPoint(10, 10), QPoint(29, 9), QPoint(20, 0), QPoint(19, 19)})
        QVERIFY(qAlpha(image.pixel(edge)) > 200);
    QCOMPARE(qAlpha(image.pixel(20, 10)), 255);
    // A circle, not a square: the corners of its box stay empty.
    for (const QPoint corner : {QPoint(10, 0), QPoint(29, 0), QPoint(10, 19), QPoint(29, 19)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);

    // The same lamp on a tall widget lies across the middle instead.
    led.resize(20, 40);
    // On a 20×40 widget the circle spans rows 10 to 29, so rows 5 and 34 stay empty.
    const QImage tall = draw(led);
    QVERIFY(qAlpha(tall.pixel(10, 5)) <= 1);
    QVERIFY(qAlpha(tall.pixel(10, 34)) <= 1);
    QCOMPARE(qAlpha(tall.pixel(10, 20)), 255);
}

void TestLedIndicator::lampColourFollowsState_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("minRed");
    QTest::addColumn<int>("maxRed");
    // The centre lies halfway along either gradient: between 255 and 176 lit, 28 and 156 dark.
    QTest::newRow("on") << true << 200 << 235;
    QTest::newRow("off") << false << 70 << 110;
}

void TestLedIndicator::lampColourFollowsState()
{
    QFETCH(bool, checked);
    QFETCH(int, minRed);
    QFETCH(int, maxRed);
    LedIndicator led;
    led.resize(40, 20);
    led.setChecked(checked);
    // Pixel (20, 10) is the centre of the 40×20 lamp.
    const QColor centre = draw(led).pixelColor(20, 10);
    QVERIFY2(centre.red() >= minRed && centre.red() <= maxRed, qPrintable(centre.name()));
    // All four default colours are pure reds, so the mix has no green or blue.
    QCOMPARE(centre.green(), 0);
    QCOMPARE(centre.blue(), 0);
}

void TestLedIndicator::gradientsRunBetweenTheirColours_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QByteArray>("colour1");
    QTest::addColumn<QByteArray>("colour2");
    // On a 100×100 lamp the points 27 and 72 lie symmetrically about the centre at 49.5, each 22.5
    // pixels from it in x and y.
    QTest::addColumn<QPoint>("nearColour1");
    QTest::addColumn<QPoint>("nearColour2");
    // Lit from the top left; the dark lamp is darkest towards the bottom right.
    QTest::newRow("on") << true << QByteArray("onColor1") << QByteArray("onColor2") << QPoint(27, 27)
                        << QPoint(72, 72);
    // When off, the gradient runs the other way, with colour 1 near the bottom right.
    QTest::newRow("off") << false << QByteArray("offColor1") << QByteArray("offColor2") << QPoint(72, 72)
                         << QPoint(27, 27);
}

void TestLedIndicator::gradientsRunBetweenTheirColours()
{
    QFETCH(bool, checked);
    QFETCH(QByteArray, colour1);
    QFETCH(QByteArray, colour2);
    QFETCH(QPoint, nearColour1);
    QFETCH(QPoint, nearColour2);
    LedIndicator led;
    led.resize(100, 100);
    led.setChecked(checked);
    // Green for colour 1 and blue for colour 2 make each end recognisable: near colour 1 green
    // outweighs blue, and near colour 2 the reverse.
    led.setProperty(colour1, QColor(0, 255, 0));
    led.setProperty(colour2, QColor(0, 0, 255));
    const QImage image = draw(led);

    const QColor first = image.pixelColor(nearColour1);
    const QColor second = image.pixelColor(nearColour2);
    // There is no red anywhere, as neither colour has any.
    QCOMPARE(first.red(), 0);
    QVERIFY2(first.green() > first.blue(), qPrintable(first.name()));
    QVERIFY2(second.blue() > second.green(), qPrintable(second.name()));
}

void TestLedIndicator::bezelsAreShadedOppositeWays()
{
    LedIndicator led;
    led.resize(100, 100);
    const QImage image = draw(led);
    // On the diagonal: the outer ring is 45..50 pixels from the centre, the inner 40..45.
    const QColor outerTopLeft = image.pixelColor(16, 16);
    const QColor outerBottomRight = image.pixelColor(83, 83);
    const QColor innerTopLeft = image.pixelColor(20, 20);
    const QColor innerBottomRight = image.pixelColor(79, 79);
    for (const QColor &colour : {outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight})
        QVERIFY2(isGrey(colour), qPrintable(colour.name()));
    // The outer ring is light at the top left and dark at the bottom right, and the inner ring the
    // other way round, each by more than 60 in the red channel.
    QVERIFY(outerTopLeft.red() > outerBottomRight.red() + 60);
    QVERIFY(innerBottomRight.red() > innerTopLeft.red() + 60);
}

void TestLedIndicator::looksTheSameWhateverItsInteraction_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("interaction");
    // Three interactions for each state make six rows, named like «pressed on».
    for (bool checked : {false, true}) {
        const char *state = checked ? "on" : "off";
        QTest::addRow("disabled %s", state) << checked << "disabled";
        QTest::addRow("pressed %s", state) << checked << "pressed";
        QTest::addRow("focused %s", state) << checked << "focused";
    }
}

void TestLedIndicator::looksTheSameWhateverItsInteraction()
{
    QFETCH(bool, checked);
    QFETCH(QString, interaction);
    LedIndicator plain;
    plain.resize(30, 30);
    plain.setChecked(checked);

    LedIndicator other;
    other.resize(30, 30);
    other.setChecked(checked);
    if (interaction == "disabled") {
        other.setEnabled(false);
    } else if (interaction == "pressed") {
        other.setDown(true);
    } else {
        // Focus needs a shown, active window; the wait makes sure activation has happened before
        // the images are compared.
        other.show();
        other.activateWindow();
        other.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(other.hasFocus());
    }
    // QImage compares pixel by pixel, so the interaction must not change the drawing at all.
    QCOMPARE(draw(other), draw(plain));
}

void TestLedIndicator::colourChangeWaitsForRepaint()
{
    LedIndicator led;
    led.resize(40, 40);
    led.setChecked(true);
    PaintCounter counter;
    led.installEventFilter(&counter);
    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    QTRY_VERIFY(counter.paints > 0);
    // Drains any paint still queued from showing, so the count below starts from zero.
    QCoreApplication::processEvents();

    counter.paints = 0;
    // Setting the colours alone schedules no paint: nothing arrives once the queue is drained.
    led.setOnColor1(QColor(0, 0, 255));
    led.setOnColor2(QColor(0, 0, 255));
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    // An explicit update brings exactly one paint, and with both on-colours blue the centre is
    // pure blue.
    led.update();
    QTRY_COMPARE(counter.paints, 1);
    QCOMPARE(draw(led).pixelColor(20, 20), QColor(0, 0, 255));

    // A change of state repaints, as for any button.
    led.setChecked(false);
    // setChecked schedules a paint of its own.
    QTRY_COMPARE(counter.paints, 2);

    // A resize repaints the whole lamp at its new size.
    led.resize(30, 30);
    // After a resize, the last paint covers the whole new 30×30 area.
    QTRY_VERIFY(counter.paints > 2);
    QCOMPARE(counter.lastRect, QRect(0, 0, 30, 30));
}

QTEST_MAIN(TestLedIndicator)
#include "test_led_indicator.moc"
