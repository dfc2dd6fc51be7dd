/*
 * Turns a PictureText into a 16-row RGB picture: it looks up the face, loads its PCF font once per
 * face, checks the line count and spacing, collects each line's glyphs (refusing undrawable
 * characters and glyphs the font lacks), works out the picture width, then copies each glyph's ink
 * pixels in the text colour onto a background fill. Every refusal goes through refuse(), which
 * throws PictureTextError with a UTF-8 message that callers read back with fromUtf8. The same file
 * maps alignment, width, colours and faces to and from their names, writes and reads the sidecar
 * JSON built from those names, and saves a picture with its optional sidecar.
 */
#include "services/picture/text.h"

#include "core/picture_files.h"
#include "core/save_file.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

// The fonts are compiled into the library as a Qt resource (services/picture/fonts.qrc),
// so that the programs draw the same text wherever they run from; a resource of
// a static library is registered by name, outside any namespace.
static void register_font_resources()
{
    // Called from face_font under its mutex before a face's file is first opened from the
    // resources.
    Q_INIT_RESOURCE(fonts);
}

namespace services {

namespace {

[[noreturn]] void refuse(const QString& message)
{
    // toStdString produces UTF-8, which is why callers decode what() with QString::fromUtf8.
    throw PictureTextError(message.toStdString());
}

}  // namespace

const std::vector<TextFace>& text_faces()
{
    // Built once on first call; text_face returns references into this vector, which stay valid
    // for the whole run.
    static const std::vector<TextFace> faces{
        {QStringLiteral("terminus-16-bold"), QStringLiteral("Terminus Font 16, жирный"),
         QStringLiteral("ter-u16b_unicode.pcf")},
        {QStringLiteral("terminus-16"), QStringLiteral("Terminus Font 16"), QStringLiteral("ter-u16n_unicode.pcf")},
        {QStringLiteral("terminus-14-bold"), QStringLiteral("Terminus Font 14, жирный"),
         QStringLiteral("ter-u14b_unicode.pcf")},
        {QStringLiteral("fixed-8"), QStringLiteral("Fixed 5×8 (две строки по 8)"), QStringLiteral("5x8.pcf")},
        {QStringLiteral("fixed-7"), QStringLiteral("Fixed 5×7 (две строки по 7)"), QStringLiteral("5x7.pcf")},
    };
    return faces;
}

const TextFace& text_face(const QString& id)
{
    QStringList known;
    for (const TextFace& face : text_faces()) {
        if (face.id == id)
            return face;
        known << face.id;
    }
    // refuse never returns, so no return is needed after the loop; the message lists every known
    // id.
    refuse(QStringLiteral("шрифт «%1» неизвестен, есть: %2").arg(id, known.join(QStringLiteral(", "))));
}

QString default_face_id()
{
    return QStringLiteral("terminus-16-bold");
}

const core::PcfFont& face_font(const TextFace& face)
{
    // Read on first use and kept: the fonts never change while the program runs.
    static std::mutex mutex;
    // Keyed by face id; the unique_ptr keeps each font at one address, so the returned reference
    // stays valid.
    static std::map<QString, std::unique_ptr<const core::PcfFont>> fonts;
    const std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty entry; if opening or parsing throws, the entry stays empty and
    // the next call tries again.
    auto& font = fonts[face.id];
    if (!font) {
        register_font_resources();
        QFile file(QStringLiteral(":/fonts/") + face.file);
        if (!file.open(QIODevice::ReadOnly))
            throw core::FontFileError(QStringLiteral("Нет шрифта %1 среди ресурсов программы").arg(face.file).toStdString());
        font = std::make_unique<const core::PcfFont>(core::PcfFont::from_bytes(file.readAll(), face.file));
    }
    return *font;
}

int face_max_lines(const TextFace& face)
{
    // Lines per picture = rows / font height, clamped to 1..MAX_TEXT_LINES: with 16 rows, an
    // 8-high font gives 2 and a 16-high font gives 1; max(1, …) prevents division by zero.
    return std::clamp(IMAGE_MAX_HEIGHT_IN_PIXELS / std::max(1, face_font(face).height()), 1, MAX_TEXT_LINES);
}

const std::vector<DisplayColour>& display_colours()
{
    using core::screen_colour;
    // Red, green, blue, white and black come from core::screen_colour; the mixed colours are given
    // as full-on channel values.
    static const std::vector<DisplayColour> colours{
        {QStringLiteral("red"), QStringLiteral("Красный"), screen_colour(QStringLiteral("red"))},
        {QStringLiteral("green"), QStringLiteral("Зелёный"), screen_colour(QStringLiteral("green"))},
        {QStringLiteral("blue"), QStringLiteral("Синий"), screen_colour(QStringLiteral("blue"))},
        {QStringLiteral("yellow"), QStringLiteral("Жёлтый"), qRgb(255, 255, 0)},
        {QStringLiteral("cyan"), QStringLiteral("Голубой"), qRgb(0, 255, 255)},
        {QStringLiteral("magenta"), QStringLiteral("Пурпурный"), qRgb(255, 0, 255)},
        {QStringLiteral("white"), QStringLiteral("Белый"), screen_colour(QStringLiteral("white"))},
        {QStringLiteral("black"), QStringLiteral("Чёрный"), screen_colour(QStringLiteral("black"))},
    };
    return colours;
}

QRgb display_colour(const QString& name)
{
    QStringList known;
    for (const DisplayColour& colour : display_colours()) {
        if (colour.name == name)
            return colour.rgb;
        known << colour.name;
    }
    refuse(QStringLiteral("цвет «%1» неизвестен, есть: %2").arg(name, known.join(QStringLiteral(", "))));
}

bool PictureText::operator==(const PictureText& other) const
{
    // All seven fields are compared, so any setting change is a new text for set_text and
    // text_effect.
    return lines == other.lines && face == other.face && align == other.align &&
           letter_spacing == other.letter_spacing && colour == other.colour && background == other.background &&
           width == other.width;
}

namespace {

// The glyphs of a line, each character checked: a letter, and one the font has.
std::vector<const core::PcfGlyph*> line_glyphs(const core::PcfFont& font, const TextFace& face, const QString& line,
                                               int line_number)
{
    std::vector<const core::PcfGlyph*> glyphs;
    int position = 0;
    // toUcs4 makes a character outside the Basic Multilingual Plane one position, not two UTF-16
    // units.
    for (const uint code_point : line.toUcs4()) {
        ++position;
        // Built only when a refusal needs them; code_point 0x9 gives "U+0009", and 0x1F600 gives
        // "U+1F600".
        const auto place = [&] { return QStringLiteral("строка %1, знак %2").arg(line_number).arg(position); };
        const auto code = [&] {
            return QStringLiteral("U+") + QString::number(code_point, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        };
        const QString what = undrawable_character(code_point);
        if (!what.isEmpty())
            refuse(QStringLiteral("%1: %2 (%3) — не буква, на дисплее не рисуется").arg(place(), what, code()));
        const core::PcfGlyph* const glyph = font.glyph(code_point);
        if (!glyph) {
            refuse(QStringLiteral("%1: в шрифте «%2» нет знака «%3» (%4)")
                       .arg(place(), face.name, QString::fromUcs4(&code_point, 1), code()));
        }
        glyphs.push_back(glyph);
    }
    return glyphs;
}

// Spacing goes only between letters: three glyphs of advance 8 with spacing 2 take 24 + 2·2 = 28
// columns; an empty line takes 0.
int line_columns(const std::vector<const core::PcfGlyph*>& glyphs, int letter_spacing)
{
    int columns = 0;
    for (const core::PcfGlyph* glyph : glyphs)
        columns += glyph->advance;
    if (!glyphs.empty())
        columns += letter_spacing * static_cast<int>(glyphs.size() - 1);
    return columns;
}

void check_settings(const PictureText& text, const TextFace& face)
{
    // An empty list of lines is refused as well as too many; the message has a separate wording
    // for faces that fit one line.
    if (text.lines.size() < 1 || text.lines.size() > face_max_lines(face)) {
        refuse(face_max_lines(face) == 1
                   ? QStringLiteral("шрифт «%1» помещает в 16 строк точек одну строку текста, а задано %2")
                         .arg(face.name)
                         .arg(text.lines.size())
                   : QStringLiteral("шрифт «%1» помещает в 16 строк точек не более %2 строк текста, а задано %3")
                         .arg(face.name)
                         .arg(face_max_lines(face))
                         .arg(text.lines.size()));
    }
    if (text.letter_spacing < 0 || text.letter_spacing > MAX_LETTER_SPACING)
        refuse(QStringLiteral("расстояние между буквами %1 вне 0..%2").arg(text.letter_spacing).arg(MAX_LETTER_SPACING));
}

}  // namespace

QString undrawable_character(uint code_point)
{
    // Specific code points are named first; anything else falls back to its Unicode category.
    switch (code_point) {
    case 0x09:
        return QStringLiteral("табуляция");
    case 0x0a:
        return QStringLiteral("перевод строки");
    case 0x0d:
        return QStringLiteral("возврат каретки");
    case 0x1b:
        return QStringLiteral("управляющий знак Esc");
    case 0x7f:
        return QStringLiteral("управляющий знак DEL");
    case 0xfffd:
        return QStringLiteral("знак замены, которым читаются байты не в кодировке UTF-8");
    case 0xfffe:
    case 0xffff:
        return QStringLiteral("не знак Юникода");
    default:
        break;
    }
    // The uint overload classifies the whole code point, so characters beyond U+FFFF get their
    // real category.
    switch (QChar::category(code_point)) {
    case QChar::Other_Control:
        return QStringLiteral("управляющий знак");
    case QChar::Other_Format:
        return QStringLiteral("невидимый знак форматирования");
    case QChar::Other_Surrogate:
        return QStringLiteral("половина суррогатной пары UTF-16");
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return QStringLiteral("разрыв строки");
    default:
        return QString();
    }
}

int text_columns(const PictureText& text)
{
    // Unlike render_text, this does not call check_settings, so the line count and spacing are not
    // checked here.
    const TextFace& face = text_face(text.face);
    const core::PcfFont& font = face_font(face);
    int widest = 0;
    for (int index = 0; index < text.lines.size(); ++index) {
        widest =
            std::max(widest, line_columns(line_glyphs(font, face, text.lines[index], index + 1), text.letter_spacing));
    }
    return widest;
}

RenderedText render_text(const PictureText& text)
{
    const TextFace& face = text_face(text.face);
    const core::PcfFont& font = face_font(face);
    check_settings(text, face);

    std::vector<std::vector<const core::PcfGlyph*>> lines;
    RenderedText rendered;
    // All lines are checked before the image is made, so a bad character in any line throws before
    // drawing starts.
    for (int index = 0; index < text.lines.size(); ++index) {
        lines.push_back(line_glyphs(font, face, text.lines[index], index + 1));
        rendered.text_columns = std::max(rendered.text_columns, line_columns(lines.back(), text.letter_spacing));
    }
    // Fixed width never throws for a wide text; it only sets `cut` below.
    int width = DISPLAY_SIZE_OX;
    if (text.width == TextWidth::Auto) {
        if (rendered.text_columns > IMAGE_MAX_WIDTH_IN_PIXELS) {
            refuse(QStringLiteral("текст занимает %1 столбцов, а дисплей принимает изображение не шире %2")
                       .arg(rendered.text_columns)
                       .arg(IMAGE_MAX_WIDTH_IN_PIXELS));
        }
        // Auto width is never narrower than the display: a 30-column text gives 48 columns, a
        // 100-column text gives 100.
        width = std::max(DISPLAY_SIZE_OX, rendered.text_columns);
    }
    // Only possible at fixed width, since auto width is at least text_columns.
    rendered.cut = rendered.text_columns > width;

    QImage& image = rendered.image;
    image = QImage(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    image.fill(text.background);
    const uchar red = static_cast<uchar>(qRed(text.colour));
    const uchar green = static_cast<uchar>(qGreen(text.colour));
    const uchar blue = static_cast<uchar>(qBlue(text.colour));
    // Each line in a band of equal height, centred in it.
    const int band = IMAGE_MAX_HEIGHT_IN_PIXELS / static_cast<int>(lines.size());
    for (size_t index = 0; index < lines.size(); ++index) {
        const int columns = line_columns(lines[index], text.letter_spacing);
        int pen = 0;
        // For a 60-column line in 48 columns, centring gives pen (48-60)/2 = -6, so the start
        // falls off the left edge; right alignment gives -12.
        if (text.align == TextAlign::Centre)
            pen = (width - columns) / 2;
        else if (text.align == TextAlign::Right)
            pen = width - columns;
        rendered.cut_start = rendered.cut_start || pen < 0;
        rendered.cut_end = rendered.cut_end || pen + columns > width;
        // The font is centred in its band: a 7-high font in a band of 8 gets (8-7)/2 = 0 rows of
        // offset; a font taller than its band starts above it and is clipped by the row check
        // below.
        const int top = static_cast<int>(index) * band + (band - font.height()) / 2;
        // Each glyph row is then placed by the glyph's own ascent above this baseline.
        const int baseline = top + font.ascent();
        for (const core::PcfGlyph* glyph : lines[index]) {
            for (int gy = 0; gy < glyph->ink_height(); ++gy) {
                const int y = baseline - glyph->ascent + gy;
                if (y < 0 || y >= IMAGE_MAX_HEIGHT_IN_PIXELS)
                    continue;
                uchar* const row = image.scanLine(y);
                for (int gx = 0; gx < glyph->ink_width; ++gx) {
                    const int x = pen + glyph->left_bearing + gx;
                    if (x < 0 || x >= width || !glyph->pixel(gx, gy))
                        continue;
                    // Three bytes per pixel in RGB888; ink pixels overwrite the background, and no
                    // colours are blended.
                    row[x * 3] = red;
                    row[x * 3 + 1] = green;
                    row[x * 3 + 2] = blue;
                }
            }
            // The pen moves on even when a glyph was clipped, so later letters keep their places.
            pen += glyph->advance + text.letter_spacing;
        }
    }
    return rendered;
}

QImage render_whole_text(const PictureText& text)
{
    RenderedText rendered = render_text(text);
    // Unlike render_text, a cut text is an error here as well.
    if (rendered.cut) {
        refuse(QStringLiteral("текст занимает %1 столбцов и не помещается в %2; для бегущей строки — ширина по "
                              "тексту (auto)")
                   .arg(rendered.text_columns)
                   .arg(rendered.image.width()));
    }
    return rendered.image;
}

QString cut_warning(const RenderedText& rendered)
{
    if (!rendered.cut)
        return QString();
    // With centring, the division truncates: a 49-column line in 48 columns gets pen 0, so only
    // its end is cut.
    const QString ends = rendered.cut_start && rendered.cut_end ? QStringLiteral("обрезаны его начало и конец")
                         : rendered.cut_start                   ? QStringLiteral("обрезано его начало")
                                                                : QStringLiteral("обрезан его конец");
    return QStringLiteral("Текст занимает %1 столбцов и не помещается в %2: %3. Для бегущей строки выберите ширину "
                          "«по тексту».")
        .arg(rendered.text_columns)
        .arg(rendered.image.width())
        .arg(ends);
}

QString align_name(TextAlign align)
{
    switch (align) {
    case TextAlign::Left:
        return QStringLiteral("left");
    case TextAlign::Right:
        return QStringLiteral("right");
    case TextAlign::Centre:
        break;
    }
    // Centre, and any value the switch does not name, are written as "center", the spelling the
    // command line and sidecar use.
    return QStringLiteral("center");
}

TextAlign align_of_name(const QString& name)
{
    // Names are matched through align_name, so both directions use the same spellings.
    for (const TextAlign align : {TextAlign::Left, TextAlign::Centre, TextAlign::Right}) {
        if (align_name(align) == name)
            return align;
    }
    refuse(QStringLiteral("выравнивание «%1» неизвестно, есть: left, center, right").arg(name));
}

QString width_name(TextWidth width)
{
    // The fixed width is named by the display's column count, e.g. "48".
    return width == TextWidth::Auto ? QStringLiteral("auto") : QString::number(DISPLAY_SIZE_OX);
}

TextWidth width_of_name(const QString& name)
{
    for (const TextWidth width : {TextWidth::Fixed, TextWidth::Auto}) {
        if (width_name(width) == name)
            return width;
    }
    refuse(QStringLiteral("ширина «%1» неизвестна, есть: %2 (неподвижное или мигающее изображение) и auto "
                          "(по тексту, для бегущей строки)")
               .arg(name)
               .arg(DISPLAY_SIZE_OX));
}

QString sidecar_path(const QString& picture_path)
{
    // The picture's full name keeps its extension: "a.png" becomes "a.png.json".
    return picture_path + QStringLiteral(".json");
}

namespace {

QString colour_name(QRgb colour)
{
    // QColor::name gives "#rrggbb" in lowercase and drops alpha, which text_from_json's colour
    // check accepts.
    return QColor(colour).name();
}

}  // namespace

QByteArray text_json(const PictureText& text)
{
    // The keys "font" and "color" differ from the field names; text_from_json reads the same keys.
    const QJsonObject object{
        {"lines", QJsonArray::fromStringList(text.lines)},
        {"font", text.face},
        {"align", align_name(text.align)},
        {"letter_spacing", text.letter_spacing},
        {"color", colour_name(text.colour)},
        {"background", colour_name(text.background)},
        {"width", width_name(text.width)},
    };
    return QJsonDocument(object).toJson();
}

PictureText text_from_json(const QByteArray& json, const QString& source)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        refuse(QStringLiteral("%1: не текст изображения (JSON): %2").arg(source, error.errorString()));
    const QJsonObject object = document.object();
    const auto string = [&](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            refuse(QStringLiteral("%1: нет строки «%2»").arg(source, QLatin1String(key)));
        return value.toString();
    };
    const auto colour = [&](const char* key) {
        const QColor value(string(key));
        // QColor also parses names such as "red"; the '#' check refuses them.
        if (!value.isValid() || !string(key).startsWith(QLatin1Char('#')))
            refuse(QStringLiteral("%1: «%2» — не цвет #rrggbb").arg(source, QLatin1String(key)));
        return value.rgb();
    };
    PictureText text;
    const QJsonValue lines = object.value(QLatin1String("lines"));
    // An empty array is refused here; too many lines are left for render_text to refuse.
    if (!lines.isArray() || lines.toArray().isEmpty())
        refuse(QStringLiteral("%1: нет строк текста «lines»").arg(source));
    // Removes the default single empty line before the file's lines are added.
    text.lines.clear();
    for (const QJsonValue& line : lines.toArray()) {
        if (!line.isString())
            refuse(QStringLiteral("%1: строка текста — не строка").arg(source));
        text.lines << line.toString();
    }
    // Errors from the name lookups are thrown again with the source in front.
    try {
        text.face = text_face(string("font")).id;
        text.align = align_of_name(string("align"));
        text.width = width_of_name(string("width"));
    } catch (const PictureTextError& wrong) {
        refuse(source + QStringLiteral(": ") + QString::fromUtf8(wrong.what()));
    }
    const QJsonValue spacing = object.value(QLatin1String("letter_spacing"));
    if (!spacing.isDouble() || spacing.toDouble() != spacing.toInt() || spacing.toInt() < 0 ||
        spacing.toInt() > MAX_LETTER_SPACING)
        refuse(QStringLiteral("%1: «letter_spacing» не число 0..%2").arg(source).arg(MAX_LETTER_SPACING));
    text.letter_spacing = spacing.toInt();
    text.colour = colour("color");
    text.background = colour("background");
    return text;
}

void save_picture(const QImage& picture, const QString& path, const PictureText* text)
{
    // Lowercased, so "PICTURE.PNG" is accepted, and the suffix also chooses the image format.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("bmp"))
        refuse(QStringLiteral("изображение сохраняется в PNG или BMP, а не в «%1»").arg(QFileInfo(path).fileName()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Converted to RGB888 so that every file holds three 8-bit channels, whatever the source
    // format.
    if (!picture.convertToFormat(QImage::Format_RGB888).save(&buffer, suffix.toLatin1().constData()))
        throw core::FileError(QStringLiteral("Невозможно записать изображение %1").arg(path).toStdString());
    // The picture is written before the sidecar; if the sidecar write throws, the new picture
    // stays written.
    core::write_file_atomically(path, bytes);
    if (text)
        core::write_file_atomically(sidecar_path(path), text_json(*text));
}

}  // namespace services
