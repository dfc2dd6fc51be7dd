// Every text of the main window and of the search window is shown whole at the
// application font the program chooses, with the form's fixed geometry.

#include "app/application_font.h"
#include "tests/support/text_fit.h"
#include "tests/ui_main/main_window_fixture.h"
#include "ui/search/device_search.h"

#include <QtTest>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// A USB adapter's stable name, far longer than the port field.
const QString LONG_PORT = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

void show_and_wait(QWidget& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window was not shown");
}

// Lists the cut texts one a line (a failure message would be cut short) and
// fails when there are any.
bool all_whole(const QList<CutText>& cut)
{
    for (const QString& line : describe(cut).split('\n', Qt::SkipEmptyParts))
        qWarning("%s", qPrintable(line));
    return cut.isEmpty();
}

// One widget of a kind holding a long text, `width` pixels wide.
QWidget* widget_with_text(const QString& kind, QWidget* parent, int width)
{
    const QString text = QStringLiteral("Разрешить звуковое оповещение");
    QWidget* widget = nullptr;
    if (kind == "label") {
        widget = new QLabel(text, parent);
    } else if (kind == "button") {
        widget = new QPushButton(text, parent);
    } else if (kind == "check box") {
        widget = new QCheckBox(text, parent);
    } else if (kind == "group title") {
        widget = new QGroupBox(text, parent);
    } else if (kind == "tab") {
        auto* tabs = new QTabWidget(parent);
        tabs->addTab(new QWidget, QStringLiteral("Настройки"));
        tabs->addTab(new QWidget, text);
        widget = tabs;
    } else if (kind == "combo-box entry") {
        auto* list = new QComboBox(parent);
        list->addItems({QStringLiteral("1"), text});
        widget = list;
    }
    widget->resize(width, kind == "group title" || kind == "tab" ? 80 : 25);
    return widget;
}

// A main window on the simulated display whose port list holds a long port name as well.
struct WindowWithLongPort : WindowOnBus {
    WindowWithLongPort()
    {
        window.reset();
        desktop.ports = QStringList{LONG_PORT, bus.port()};
        window = std::make_unique<LUMTA_App>(desktop.services());
    }
};

}  // namespace

class TestTextsWhole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
        choose_application_font();
    }

    // Without its family the platform substitutes another font (DejaVu Sans on Debian).
    void chosen_font_is_installed()
    {
#ifdef Q_OS_WIN
        // The dialog font is a name the system's font mapper resolves (Tahoma, Microsoft Sans Serif).
        QCOMPARE(QApplication::font().family(), QStringLiteral("MS Shell Dlg 2"));
#else
        QCOMPARE(QFontInfo(QApplication::font()).family(), FORM_FONT_FAMILY);
#endif
        QCOMPARE(QApplication::font().pointSize(), FORM_FONT_POINT_SIZE);
    }

    // The walk itself: of two widgets alike, the narrow one is reported and the wide one not.
    void walk_finds_each_kind_of_cut_text_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"label", "button", "check box", "group title", "tab", "combo-box entry"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void walk_finds_each_kind_of_cut_text()
    {
        QFETCH(QString, kind);
        QWidget window;
        window.resize(500, 250);
        QWidget* narrow = widget_with_text(kind, &window, 60);
        narrow->setObjectName(QStringLiteral("narrow"));
        QWidget* wide = widget_with_text(kind, &window, 450);
        wide->setObjectName(QStringLiteral("wide"));
        wide->move(0, 120);
        show_and_wait(window);

        const QList<CutText> cut = cut_texts(&window);
        QVERIFY2(!cut.isEmpty(), "the narrow widget's text was not found cut");
        for (const CutText& text : cut)
            QCOMPARE(text.widget, QStringLiteral("narrow"));
    }

    // After a poll the labels hold the display's data as well.
    void main_window_after_a_poll()
    {
        WindowWithLongPort fixture;
        LUMTA_App& window = *fixture.window;
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
        show_and_wait(window);

        TextFitOptions options;
        options.whole_in_popup = {window.comboBox_COM, window.comboBox_Baudrate};
        options.longer_than_field = {window.comboBox_COM};
        const QList<CutText> cut = cut_texts(&window, options);
        QVERIFY2(all_whole(cut), qPrintable(QStringLiteral("%1 texts cut, listed above").arg(cut.size())));
    }

    void port_and_speed_tooltips_follow_the_choice()
    {
        WindowWithLongPort fixture;
        LUMTA_App& window = *fixture.window;
        QCOMPARE(window.comboBox_COM->toolTip(), fixture.bus.port());
        window.comboBox_COM->setCurrentIndex(0);
        QCOMPARE(window.comboBox_COM->toolTip(), LONG_PORT);
        window.comboBox_Baudrate->setCurrentText(QStringLiteral("9600"));
        QCOMPARE(window.comboBox_Baudrate->toolTip(), QStringLiteral("9600"));
    }

    void search_window()
    {
        qputenv("LUMTA_SERIAL_PORTS", (LONG_PORT + QDir::listSeparator() + QStringLiteral("/dev/ttyUSB0")).toUtf8());
        WindowOnBus fixture;
        fixture.window->pushButton_device_search_clicked();
        qunsetenv("LUMTA_SERIAL_PORTS");
        Device_Search_Window& search = *fixture.window->device_search_window;
        search.comboBox_COM->setCurrentText(LONG_PORT);
        show_and_wait(search);

        TextFitOptions options;
        options.whole_in_popup = {search.comboBox_COM};
        options.longer_than_field = {search.comboBox_COM};
        const QList<CutText> cut = cut_texts(&search, options);
        QVERIFY2(all_whole(cut), qPrintable(QStringLiteral("%1 texts cut, listed above").arg(cut.size())));
    }
};

QTEST_MAIN(TestTextsWhole)
#include "test_texts_whole.moc"
