// Text drawn in the pixel fonts: words against pictures made once and looked at
// enlarged (tests/services/picture/picture_text/), only the two colours in any picture,
// the width rules, characters that are no letters, the sidecar, saving, the font
// reader's refusals, and the editor's canvas: its text, pixels drawn by hand and
// one undo history over both.

#include "core/pcf_font.h"
#include "services/picture/canvas.h"
#include "services/picture/text.h"
#include "services/picture/text_library.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace services;

// Registering PictureText as a metatype lets it be a QTest data column and come back out through
// QFETCH.
Q_DECLARE_METATYPE(services::PictureText)

namespace {

QString fixture(const QString& name)
{
    return QDir(qEnvironmentVariable("LUMTA_SOURCE_DIR")).filePath(QStringLiteral("tests/services/picture/picture_text/") + name);
}

// Only lines, face, alignment and width rule are set here; colour, background and letter spacing
// keep whatever PictureText gives by default.
PictureText text_of(const QStringList& lines, const QString& face, TextAlign align = TextAlign::Centre,
                    TextWidth width = TextWidth::Fixed)
{
    PictureText text;
    text.lines = lines;
    text.face = face;
    text.align = align;
    text.width = width;
    return text;
}

// Every letter of the Russian and Latin alphabets, both cases, digits and signs.
QString every_letter()
{
    // Ё and ё are listed by hand because they lie outside the block from А to я that the loop
    // below walks.
    QString letters = QStringLiteral("0123456789 !?.,:;-+()\"'/Ёё");
    // А to я is one contiguous run of code points, all 32 upper-case letters followed by all 32
    // lower-case ones, so stepping the code unit covers the whole alphabet with nothing between.
    for (char16_t c = u'А'; c <= u'я'; ++c)
        letters += QChar(c);
    // The Latin letters go in pairs, upper then lower ("Aa", "Bb", …), so both cases fall into
    // every 40-letter piece taken below.
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += QLatin1Char(c) + QChar(QLatin1Char(c)).toLower();
    return letters;
}

// qFatal stops the whole run rather than failing one test, since without the font file the
// damaged-font rows cannot even be built.
QByteArray font_bytes(const QString& file)
{
    QFile font(QDir(qEnvironmentVariable("LUMTA_SOURCE_DIR")).filePath(QStringLiteral("services/picture/fonts/") + file));
    if (!font.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(font.fileName()));
    return font.readAll();
}

}  // namespace

class TestPictureText : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a text with the file name of its expected picture; fixture() turns that name
    // into a path under the source tree.
    void words_come_out_as_drawn_data()
    {
        QTest::addColumn<PictureText>("text");
        QTest::addColumn<QString>("picture");
        // The text is taken by value, so each row gets its own copy with its colour and background
        // set from display_colour names.
        const auto coloured = [](PictureText text, const QString& colour, const QString& background = "black") {
            text.colour = display_colour(colour);
            text.background = display_colour(background);
            return text;
        };
        // This row keeps the default colours of PictureText, so the fixture also pins down what
        // those defaults draw as.
        QTest::newRow("ПОЖАР, 16 bold, centre") << text_of({"ПОЖАР"}, "terminus-16-bold")
                                                << "pozhar_terminus16bold_center.png";
        QTest::newRow("Exit, 16, left") << coloured(text_of({"Exit"}, "terminus-16", TextAlign::Left), "green")
                                        << "exit_terminus16_left.png";
        QTest::newRow("ГАЗ, 14 bold, right, on blue")
            << coloured(text_of({"ГАЗ"}, "terminus-14-bold", TextAlign::Right), "yellow", "blue")
            << "gaz_terminus14bold_right.png";
        QTest::newRow("НЕ / ВХОДИТЬ, two lines of 8")
            << coloured(text_of({"НЕ", "ВХОДИТЬ"}, "fixed-8"), "white") << "ne_vhodit_fixed8_center.png";
        PictureText spaced = coloured(text_of({"Выход", "Exit 2"}, "fixed-7", TextAlign::Left), "cyan");
        spaced.letter_spacing = 1;
        QTest::newRow("Выход / Exit 2, two lines of 7, spaced") << spaced << "vyhod_exit_fixed7_left.png";
        QTest::newRow("АВТОМАТИКА, the text's own width")
            << coloured(text_of({"АВТОМАТИКА"}, "terminus-16-bold", TextAlign::Centre, TextWidth::Auto), "magenta")
            << "avtomatika_terminus16bold_auto.png";
    }
    void words_come_out_as_drawn()
    {
        QFETCH(PictureText, text);
        QFETCH(QString, picture);
        // A missing or unreadable fixture gives a null image, and the path is printed so the
        // failure names the file.
        const QImage expected(fixture(picture));
        QVERIFY2(!expected.isNull(), qPrintable(fixture(picture)));
        const RenderedText rendered = render_text(text);
        // None of these rows is meant to be cut, so a cut here means the width rules or the font
        // metrics changed.
        QVERIFY(!rendered.cut);
        // Sizes are compared first, so a wrong size is reported as such and not as a vague image
        // mismatch.
        QCOMPARE(rendered.image.size(), expected.size());
        // The fixture is converted to RGB888 so both images are in one pixel format before their
        // pixels are compared.
        QCOMPARE(rendered.image, expected.convertToFormat(QImage::Format_RGB888));
    }

    // One row per face that text_faces() lists, so a face added to the list is checked without
    // touching this test.
    void every_pixel_is_text_or_background_data()
    {
        QTest::addColumn<QString>("face");
        for (const TextFace& face : text_faces())
            QTest::newRow(qPrintable(face.id)) << face.id;
    }
    void every_pixel_is_text_or_background()
    {
        QFETCH(QString, face);
        const QString letters = every_letter();
        // In pieces that fit in 512 columns, over two lines where the face allows.
        for (int start = 0; start < letters.size(); start += 40) {
            PictureText text = text_of({letters.mid(start, 40)}, face, TextAlign::Left, TextWidth::Auto);
            // A second, identical line is added only where face_max_lines allows it, so two-line
            // faces are also checked for pixels between lines.
            if (face_max_lines(text_face(face)) > 1)
                text.lines << letters.mid(start, 40);
            // Two colours far apart: any smoothed or blended pixel would be a third value and fail
            // the check below.
            text.colour = qRgb(255, 0, 255);
            text.background = qRgb(0, 0, 255);
            const QImage image = render_text(text).image;
            int lit = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    QVERIFY2(pixel == text.colour || pixel == text.background,
                             qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(pixel, 8, 16)));
                    lit += pixel == text.colour;
                }
            }
            // A picture of background alone would pass the loop above, so at least one pixel must
            // be in the text colour.
            QVERIFY(lit > 0);
        }
    }

    void width_rules_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("width_rule");
        QTest::addColumn<int>("width");    // of the picture; 0: refused
        QTest::addColumn<bool>("cut");
        // The enum values travel through the data table as ints and are cast back to TextWidth in
        // width_rules.
        const int fixed = static_cast<int>(TextWidth::Fixed);
        const int automatic = static_cast<int>(TextWidth::Auto);
        // Terminus 16 is 8 columns a letter.
        QTest::newRow("fixed, short") << "ГАЗ" << fixed << 48 << false;
        // Six letters are 6 × 8 = 48 columns, exactly the fixed width, so nothing is cut.
        QTest::newRow("fixed, exactly 48") << "ВЫХОД!" << fixed << 48 << false;
        // Ten characters, the space included, are 80 columns, so 32 columns fall outside the 48
        // and the picture is cut.
        QTest::newRow("fixed, too long: cut") << "НЕ ВХОДИТЬ" << fixed << 48 << true;
        // In auto width a text narrower than 48 still gets a 48-column picture, not one of 24.
        QTest::newRow("auto, short: 48") << "ГАЗ" << automatic << 48 << false;
        QTest::newRow("auto, its own width") << "НЕ ВХОДИТЬ" << automatic << 80 << false;
        // 64 letters × 8 = 512, the widest auto picture allowed; one letter more is 520 and the
        // text is refused outright, not cut.
        QTest::newRow("auto, exactly 512") << QString(64, QChar(u'Ж')) << automatic << 512 << false;
        QTest::newRow("auto, over 512: refused") << QString(65, QChar(u'Ж')) << automatic << 0 << false;
    }
    void width_rules()
    {
        QFETCH(QString, line);
        QFETCH(int, width_rule);
        QFETCH(int, width);
        QFETCH(bool, cut);
        const PictureText text = text_of({line}, "terminus-16-bold", TextAlign::Centre, static_cast<TextWidth>(width_rule));
        // A width of 0 marks a refusal, and both render functions must throw PictureTextError.
        if (width == 0) {
            QVERIFY_EXCEPTION_THROWN(render_text(text), PictureTextError);
            QVERIFY_EXCEPTION_THROWN(render_whole_text(text), PictureTextError);
            return;
        }
        const RenderedText rendered = render_text(text);
        QCOMPARE(rendered.image.width(), width);
        QCOMPARE(rendered.image.height(), 16);
        QCOMPARE(rendered.cut, cut);
        // render_whole_text refuses what render_text would cut, and when nothing is cut both give
        // the same image.
        if (cut)
            QVERIFY_EXCEPTION_THROWN(render_whole_text(text), PictureTextError);
        else
            QCOMPARE(render_whole_text(text), rendered.image);
    }

    void cut_texts_say_which_ends_are_cut_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("align");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("end");
        // The enum values are passed as ints in the table and cast back to TextAlign in the test.
        const int left = static_cast<int>(TextAlign::Left);
        const int centre = static_cast<int>(TextAlign::Centre);
        const int right = static_cast<int>(TextAlign::Right);
        // Terminus 16 is 8 columns a letter: 10 letters take 80 of 48 columns.
        QTest::newRow("fits") << "ВЫХОД!" << centre << false << false;
        // Left alignment keeps the first 48 of 80 columns, so only the end is lost; right
        // alignment is the mirror case.
        QTest::newRow("left: the end") << "НЕ ВХОДИТЬ" << left << false << true;
        QTest::newRow("right: the start") << "НЕ ВХОДИТЬ" << right << true << false;
        // Centred, the 32 extra columns split 16 to each side, so both ends are lost.
        QTest::newRow("centre: both") << "НЕ ВХОДИТЬ" << centre << true << true;
        // 56 columns centred in 48: 4 off each side.
        QTest::newRow("centre, one letter over: both") << "ВЫХОД!!" << centre << true << true;
    }
    void cut_texts_say_which_ends_are_cut()
    {
        QFETCH(QString, line);
        QFETCH(int, align);
        QFETCH(bool, start);
        QFETCH(bool, end);
        const RenderedText rendered = render_text(text_of({line}, "terminus-16-bold", static_cast<TextAlign>(align)));
        // rendered.cut must be true exactly when either end is cut.
        QCOMPARE(rendered.cut, start || end);
        QCOMPARE(rendered.cut_start, start);
        QCOMPARE(rendered.cut_end, end);
        // The warning is empty only for an uncut text; "начало" must appear when the start is cut
        // and "конец" when the end is.
        const QString warning = cut_warning(rendered);
        QCOMPARE(warning.isEmpty(), !rendered.cut);
        QCOMPARE(warning.contains("начало"), start);
        QCOMPARE(warning.contains("конец"), end);
    }

    void texts_that_cannot_be_drawn_data()
    {
        QTest::addColumn<PictureText>("text");
        QTest::addColumn<QString>("message");
        // The expected message gives the line, the character's place counted from 1 (火 is the
        // seventh character of "ПОЖАР 火"), the font's display name, the character and its code
        // point.
        QTest::newRow("letter the font lacks")
            << text_of({"ПОЖАР 火"}, "fixed-8")
            << "строка 1, знак 7: в шрифте «Fixed 5×8 (две строки по 8)» нет знака «火» (U+706B)";
        QTest::newRow("emoji")
            << text_of({"ГАЗ\U0001F525"}, "terminus-16-bold")
            << "строка 1, знак 4: в шрифте «Terminus Font 16, жирный» нет знака «\U0001F525» (U+1F525)";
        // Fonts carry glyphs for some of these: each must be refused before a font is asked.
        const auto refused = [](uint code_point, int line, const QString& what) {
            // fromUcs4 builds the one-character string from the code point, whether or not it fits
            // in a single UTF-16 unit.
            const QString letter = QString::fromUcs4(&code_point, 1);
            QStringList lines{QStringLiteral("ГАЗ")};
            if (line == 2)
                lines << QStringLiteral("У") + letter + QStringLiteral("ХОДИ");
            else
                lines[0] += letter;
            // Rows are named by the code point as four lower-case hex digits, and the message is
            // expected to show it in upper case, padded to four digits, e.g. 0x1b as "001B".
            QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(code_point, 4, 16, QLatin1Char('0'))))
                << text_of(lines, "fixed-8")
                << QStringLiteral("строка %1, знак %2: %3 (U+%4) — не буква")
                       .arg(line)
                       .arg(line == 2 ? 2 : 4)
                       .arg(what, QString::number(code_point, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        };
        refused(0x09, 1, "табуляция");
        refused(0x0a, 2, "перевод строки");
        refused(0x0d, 1, "возврат каретки");
        refused(0x1b, 1, "управляющий знак Esc");
        refused(0x01, 2, "управляющий знак");
        refused(0x1f, 1, "управляющий знак");
        refused(0x7f, 1, "управляющий знак DEL");
        refused(0x85, 1, "управляющий знак");
        refused(0xfffd, 1, "знак замены, которым читаются байты не в кодировке UTF-8");
        refused(0x200b, 2, "невидимый знак форматирования");
        refused(0x2028, 1, "разрыв строки");
        // These rows check only a fragment of the message: Terminus 16 takes one line, fixed-7 at
        // most two, unknown faces and spacing above MAX_LETTER_SPACING are refused.
        QTest::newRow("two lines of 16 rows") << text_of({"ПОЖАР", "ВЫХОД"}, "terminus-16") << "одну строку";
        QTest::newRow("three lines") << text_of({"А", "Б", "В"}, "fixed-7") << "не более 2";
        QTest::newRow("unknown face") << text_of({"А"}, "comic-sans") << "«comic-sans» неизвестен";
        PictureText spaced = text_of({"А"}, "fixed-7");
        spaced.letter_spacing = MAX_LETTER_SPACING + 1;
        QTest::newRow("spacing beyond the limit") << spaced << "расстояние между буквами";
    }
    void texts_that_cannot_be_drawn()
    {
        QFETCH(PictureText, text);
        QFETCH(QString, message);
        // Drawing without a throw fails through QFAIL, and a throw with the wrong message fails
        // the QVERIFY2; other exception types are not caught here.
        try {
            render_text(text);
            QFAIL("drawn");
        } catch (const PictureTextError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
    }

    void ready_texts_can_be_sent()
    {
        // Every text shipped in the ready_texts() library must fit its picture uncut; a failure
        // names the entry.
        for (const LibraryText& entry : ready_texts())
            QVERIFY2(!render_text(entry.text).cut, qPrintable(entry.name));
    }

    void sidecar_keeps_the_text()
    {
        // Every field differs from text_of's defaults, so a field dropped or mixed up by text_json
        // or text_from_json breaks the comparison.
        PictureText text = text_of({"НЕ", "ВХОДИТЬ"}, "fixed-8", TextAlign::Right, TextWidth::Auto);
        text.letter_spacing = 2;
        text.colour = display_colour("green");
        text.background = display_colour("blue");
        // The second argument is the name used in error messages, as sidecar_faults_are_named
        // shows with "fire.png.json".
        QCOMPARE(text_from_json(text_json(text), "x"), text);
    }

    void sidecar_faults_are_named_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // Each damaged sidecar is a copy of this good one with one replace; the replacements rely
        // on text_json writing exactly these substrings, and a replace that matches nothing leaves
        // valid JSON, so the row fails because no error is thrown.
        const QByteArray good = text_json(text_of({"ГАЗ"}, "terminus-16"));
        QTest::newRow("not JSON") << QByteArray("{") << "не текст изображения";
        QTest::newRow("no lines") << QByteArray(good).replace("\"lines\"", "\"rows\"") << "нет строк текста";
        QTest::newRow("unknown font") << QByteArray(good).replace("terminus-16", "arial") << "«arial» неизвестен";
        QTest::newRow("bad colour") << QByteArray(good).replace("#ff0000", "red") << "«color» — не цвет";
        QTest::newRow("bad width") << QByteArray(good).replace("\"48\"", "\"100\"") << "ширина «100»";
        QTest::newRow("spacing not a number") << QByteArray(good).replace("\"letter_spacing\": 0", "\"letter_spacing\": \"1\"")
                                              << "letter_spacing";
    }
    void sidecar_faults_are_named()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            // The file name passed here must appear in the error together with the fault, so a
            // user can tell which sidecar is bad.
            text_from_json(json, "fire.png.json");
            QFAIL("read");
        } catch (const PictureTextError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains("fire.png.json") && text.contains(message), error.what());
        }
    }

    void saved_pictures_keep_their_pixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("PNG") << "fire.png";
        // The upper-case extension checks that the format is still recognised as BMP.
        QTest::newRow("BMP") << "fire.BMP";
    }
    void saved_pictures_keep_their_pixels()
    {
        QFETCH(QString, name);
        // The temporary folder and everything saved in it are removed when the test ends.
        QTemporaryDir folder;
        const PictureText text = text_of({"ПОЖАР"}, "terminus-16-bold");
        const QImage picture = render_text(text).image;
        // Passing the text makes save_picture write a sidecar beside the picture, at the path
        // sidecar_path gives.
        save_picture(picture, folder.filePath(name), &text);
        // The picture is read back from disk and converted to RGB888, so the check is of the
        // pixels kept by the file format.
        QCOMPARE(QImage(folder.filePath(name)).convertToFormat(QImage::Format_RGB888), picture);
        QFile sidecar(sidecar_path(folder.filePath(name)));
        QVERIFY(sidecar.open(QIODevice::ReadOnly));
        QCOMPARE(text_from_json(sidecar.readAll(), sidecar.fileName()), text);
    }

    void other_formats_are_not_saved()
    {
        QTemporaryDir folder;
        // A .jpg name is refused with PictureTextError, and the empty folder afterwards shows
        // nothing was written.
        QVERIFY_EXCEPTION_THROWN(save_picture(QImage(48, 16, QImage::Format_RGB888), folder.filePath("fire.jpg"), nullptr),
                                 PictureTextError);
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    void user_texts_round_trip()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(USER_TEXTS_PATH);
        // A user texts file that does not exist yet reads as an empty list, not as an error.
        QVERIFY(read_user_texts(path).empty());
        const std::vector<LibraryText> texts{{"Склад", text_of({"СКЛАД", "№2"}, "fixed-8")},
                                             {"Цех", text_of({"ЦЕХ"}, "terminus-14-bold")}};
        write_user_texts(path, texts);
        const std::vector<LibraryText> read = read_user_texts(path);
        QCOMPARE(read.size(), texts.size());
        // Names and texts come back in the order they were written.
        for (size_t i = 0; i < texts.size(); ++i) {
            QCOMPARE(read[i].name, texts[i].name);
            QCOMPARE(read[i].text, texts[i].text);
        }
    }

    void damaged_fonts_are_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray font = font_bytes("5x8.pcf");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not PCF") << QByteArray("STARTFONT 2.1\n");
        // The file is cut at two points, 200 and 30000 bytes, and the reader must raise
        // FontFileError, not read past the end.
        QTest::newRow("cut after the table of contents") << font.left(200);
        QTest::newRow("cut in the bitmaps") << font.left(30000);
        QByteArray tables = font;
        tables[4] = char(0xff);  // a table count no file has
        QTest::newRow("table count") << tables;
    }
    void damaged_fonts_are_refused()
    {
        QFETCH(QByteArray, bytes);
        // Every damaged byte string must raise core::FontFileError and nothing else.
        QVERIFY_EXCEPTION_THROWN(core::PcfFont::from_bytes(bytes, "5x8.pcf"), core::FontFileError);
    }

    void canvas_tools_and_undo()
    {
        PictureCanvas canvas;
        const QImage blank = canvas.image();
        const QRgb red = qRgb(255, 0, 0);
        const QRgb green = qRgb(0, 255, 0);
        // A stroke across the canvas is one step, with no pixel skipped.
        canvas.begin_stroke({0, 0}, red);
        canvas.continue_stroke({10, 5});
        canvas.continue_stroke({47, 15});
        QCOMPARE(canvas.image().pixel(10, 5), red);
        QCOMPARE(canvas.image().pixel(47, 15), red);
        const QImage stroked = canvas.image();
        // The rectangle's outline, then the area inside it filled up to the stroke.
        canvas.rectangle({20, 2}, {30, 12}, green);
        QCOMPARE(canvas.image().pixel(20, 12), green);
        QCOMPARE(canvas.image().pixel(25, 7), stroked.pixel(25, 7));
        // The fill starts at the bottom-left corner, below the stroke; it stops at the red line,
        // so the top-right (47,0) stays black.
        canvas.fill({0, 15}, green);
        QCOMPARE(canvas.image().pixel(0, 15), green);
        QCOMPARE(canvas.image().pixel(47, 0), qRgb(0, 0, 0));  // beyond the stroke, which the fill does not cross
        QCOMPARE(canvas.image().pixel(10, 5), red);
        // Three undos unwind the fill, the rectangle and the stroke in turn, each one step.
        canvas.undo();
        canvas.undo();
        QCOMPARE(canvas.image(), stroked);
        canvas.undo();
        QCOMPARE(canvas.image(), blank);
        QVERIFY(!canvas.can_undo());
        canvas.redo();
        QCOMPARE(canvas.image(), stroked);
        // A new change drops what could be redone.
        canvas.line({0, 15}, {47, 15}, green);
        QVERIFY(!canvas.can_redo());
    }

    void canvas_opens_a_picture_as_an_upload_fits_it()
    {
        PictureCanvas canvas;
        canvas.set_text(text_of({"ГАЗ"}, "terminus-16-bold"));
        // A 40 × 20 picture on the 48 × 16 canvas: it sits at the top-left, its rows from 16 on
        // are cut, and the columns from 40 on are black.
        QImage tall(40, 20, QImage::Format_RGB32);
        tall.fill(qRgb(1, 2, 3));
        // No text is given with the picture, so the text is reset to one empty line and the pixels
        // count as drawn by hand.
        canvas.open(tall, nullptr);
        QCOMPARE(canvas.image().size(), QSize(48, 16));
        QCOMPARE(canvas.image().pixel(39, 15), qRgb(1, 2, 3));
        QCOMPARE(canvas.image().pixel(40, 0), qRgb(0, 0, 0));
        // A picture with no text beside it: no text of the work before, its pixels by hand.
        QCOMPARE(canvas.text().lines, QStringList{QString()});
        QVERIFY(canvas.drawn_by_hand());
        // A new start: nothing to undo, nothing unsaved.
        QVERIFY(!canvas.can_undo());
        QVERIFY(!canvas.unsaved());
    }

    void canvas_text_effects_data()
    {
        QTest::addColumn<QString>("canvas");  // how the canvas was made
        QTest::addColumn<QString>("line");    // the new text
        QTest::addColumn<int>("effect");
        QTest::addColumn<bool>("by_hand");  // after set_text
        // The row name shows a tab as \t so it prints on one line; the effect is stored as an int
        // in the table.
        const auto row = [](const char* canvas, const char* line, TextEffect effect, bool by_hand) {
            QTest::newRow(qPrintable(QStringLiteral("%1, «%2»").arg(canvas, QString(line).replace('\t', "\\t"))))
                << canvas << line << static_cast<int>(effect) << by_hand;
        };
        row("new", "ПОЖАР", TextEffect::Draws, false);
        // A tab cannot be drawn, so the text is not drawn; with no hand drawing, by_hand stays
        // false.
        row("new", "ПОЖ\tАР", TextEffect::NotDrawn, false);
        row("text", "ГАЗ", TextEffect::Unchanged, false);
        row("text", "ПОЖАР", TextEffect::Draws, false);
        row("text", "火", TextEffect::NotDrawn, false);
        // A hand-drawn dot next to drawn text would be lost if the new text is drawn, so the
        // effect is ReplacesDrawing, and by_hand is false after it.
        row("text and a dot", "ПОЖАР", TextEffect::ReplacesDrawing, false);
        // When the new text is not drawn, the dot stays on the canvas, so by_hand stays true.
        row("text and a dot", "ПОЖ\tАР", TextEffect::NotDrawn, true);
        // A dot in the text's own colour on its own pixel changes nothing: nothing to lose.
        row("text and a dot on it", "ПОЖАР", TextEffect::Draws, false);
        row("opened with its text", "ПОЖАР", TextEffect::Draws, false);
        row("opened, a dot beside its text", "ПОЖАР", TextEffect::ReplacesDrawing, false);
        row("imported", "ПОЖАР", TextEffect::ReplacesDrawing, false);
        // An imported photo counts as hand drawing: a text that cannot be drawn leaves the photo,
        // and by_hand stays true.
        row("imported", "ГАЗ\x1b", TextEffect::NotDrawn, true);
    }
    void canvas_text_effects()
    {
        QFETCH(QString, canvas);
        QFETCH(QString, line);
        QFETCH(int, effect);
        QFETCH(bool, by_hand);
        const PictureText gas = text_of({"ГАЗ"}, "terminus-16-bold");
        const QImage drawn = render_text(gas).image;
        PictureCanvas under_test;
        // "text", "text and a dot" and "text and a dot on it" all start with the drawn ГАЗ.
        if (canvas.startsWith("text"))
            under_test.set_text(gas);
        if (canvas == "text and a dot")
            under_test.line({0, 0}, {0, 0}, qRgb(0, 0, 255));
        if (canvas == "text and a dot on it") {
            // The first lit pixel of ГАЗ, searched column by column, is repainted in the text
            // colour, which leaves the image as it was.
            const QPoint lit = [&] {
                for (int x = 0; x < drawn.width(); ++x)
                    for (int y = 0; y < drawn.height(); ++y)
                        if (drawn.pixel(x, y) == gas.colour)
                            return QPoint(x, y);
                // Reached only if ГАЗ drew no pixel in its own colour.
                return QPoint(-1, -1);
            }();
            under_test.line(lit, lit, gas.colour);
        }
        if (canvas.startsWith("opened")) {
            QImage file = drawn;
            if (canvas.contains("a dot"))
                file.setPixel(0, 0, qRgb(0, 0, 255));
            // The opened file comes with ГАЗ as its text, as if read with its sidecar; the dot
            // variant differs from that text by one blue pixel.
            under_test.open(file, &gas);
        }
        if (canvas == "imported") {
            QImage photo(60, 16, QImage::Format_RGB888);
            photo.fill(qRgb(10, 200, 30));
            under_test.open(photo, nullptr);
        }
        // Kept so a text that is not drawn can be shown to leave every pixel as it was.
        const QImage before = under_test.image();
        PictureText wanted = gas;
        wanted.lines = QStringList{line};
        // text_effect only predicts: it is asked before set_text, and set_text must then do what
        // it said.
        QCOMPARE(static_cast<int>(under_test.text_effect(wanted)), effect);

        under_test.set_text(wanted);
        // The canvas keeps the new text even when it cannot be drawn, so the user can correct it.
        QCOMPARE(under_test.text(), wanted);
        QCOMPARE(under_test.drawn_by_hand(), by_hand);
        // When the text is not drawn, the pixels stay as they were and saving is refused with the
        // text's problem. Otherwise the canvas must equal a fresh render of the new text, so any
        // hand drawing is gone.
        if (effect == static_cast<int>(TextEffect::NotDrawn)) {
            // The pixels stay; the text is kept to be fixed, and the picture is not to be saved.
            QCOMPARE(under_test.image(), before);
            QVERIFY(!under_test.text_problem().isEmpty());
            QVERIFY2(under_test.save_refusal().contains(under_test.text_problem()),
                     qPrintable(under_test.save_refusal()));
        } else {
            QCOMPARE(under_test.image(), render_text(wanted).image);
            QCOMPARE(under_test.save_refusal(), QString());
        }
    }

    void canvas_undoes_text_and_pixels_as_one_history()
    {
        PictureCanvas canvas;
        const QImage blank = canvas.image();
        QVERIFY(!canvas.unsaved());
        const PictureText gas = text_of({"ГАЗ"}, "terminus-16-bold");
        canvas.set_text(gas);
        const QImage gas_drawn = canvas.image();
        canvas.begin_stroke({0, 0}, qRgb(0, 0, 255));
        canvas.continue_stroke({5, 0});
        const QImage gas_and_stroke = canvas.image();
        // The saved point falls between the stroke and the tab text, which is checked after the
        // undos below.
        canvas.mark_saved();
        PictureText tab = gas;
        tab.lines = QStringList{"ГАЗ\t"};
        // The tab makes the text impossible to draw, so only the text changes, not the pixels, yet
        // that is still a change to save.
        canvas.set_text(tab);
        QVERIFY(canvas.unsaved());  // the text alone changed
        QCOMPARE(canvas.image(), gas_and_stroke);

        // Each step back brings the text of its time with its pixels.
        canvas.undo();
        QCOMPARE(canvas.text(), gas);
        QCOMPARE(canvas.image(), gas_and_stroke);
        QVERIFY(canvas.drawn_by_hand());
        QVERIFY(!canvas.unsaved());
        canvas.undo();
        QCOMPARE(canvas.text(), gas);
        QCOMPARE(canvas.image(), gas_drawn);
        QVERIFY(!canvas.drawn_by_hand());
        // The last undo returns to an empty canvas with a default PictureText, two steps before
        // the saved point.
        canvas.undo();
        QCOMPARE(canvas.text(), PictureText());
        QCOMPARE(canvas.image(), blank);
        QVERIFY(!canvas.can_undo());
        QVERIFY(canvas.unsaved());  // the saved picture is two steps on
        canvas.redo();
        canvas.redo();
        // Three redos give back all three steps, the tab text included, with nothing left to redo.
        canvas.redo();
        QCOMPARE(canvas.text(), tab);
        QCOMPARE(canvas.image(), gas_and_stroke);
        QVERIFY(!canvas.can_redo());

        // clear returns to a blank canvas and drops the history and the unsaved mark.
        canvas.clear();
        QCOMPARE(canvas.image(), blank);
        QVERIFY(!canvas.can_undo() && !canvas.unsaved());
    }
};

// QTEST_MAIN runs every private slot as a test; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestPictureText)
#include "test_picture_text.moc"
