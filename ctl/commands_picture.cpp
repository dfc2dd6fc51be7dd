// lumta-ctl render-text: a text drawn in the program's pixel fonts as the
// picture editor draws it, saved as a picture; and the text options that
// upload --text shares.

#include "core/globals.h"
#include "ctl/ctl.h"
#include "services/picture/text.h"

#include <QJsonObject>

using namespace services;

namespace ctl {

namespace {

// Collects the id of every face in the order text_faces() gives them, so the --font help lists
// them in that order.
QStringList names_of_faces()
{
    QStringList names;
    for (const TextFace& face : text_faces())
        names << face.id;
    return names;
}

// Collects every display colour's name in the order display_colours() gives them, for the list in
// the --color help.
QStringList names_of_colours()
{
    QStringList names;
    for (const DisplayColour& colour : display_colours())
        names << colour.name;
    return names;
}

// A setting of the text refused as a usage fault, naming the option.
template <class Read>
auto option_value(const Context& context, const QString& option, Read read)
{
    // The option's raw string goes through read. A PictureTextError thrown there comes back as a
    // UsageError prefixed with the option, so a bad --align value reads "--align: " followed by
    // the message read gave.
    try {
        return read(context.parser.value(option));
    } catch (const PictureTextError& wrong) {
        throw UsageError(QStringLiteral("--%1: %2").arg(option, QString::fromUtf8(wrong.what())).toStdString());
    }
}

// --output is checked before the text is parsed, so a missing file is reported first. The
// positional arguments become the lines, the text is drawn whole, the picture is saved, and the
// result is printed.
void render_text_command(const Context& context)
{
    const QString output = context.parser.value(QStringLiteral("output"));
    if (output.isEmpty())
        throw UsageError("render-text: не задан файл: --output ФАЙЛ (.png или .bmp)");
    const PictureText text = text_of_options(context, context.arguments);
    const QImage picture = render_whole_text(text);
    // With --no-sidecar, save_picture gets no text pointer, which matches the option's promise
    // that no FILE.json is written next to the picture. Otherwise the text and its settings go
    // with it.
    save_picture(picture, output, context.parser.isSet(QStringLiteral("no-sidecar")) ? nullptr : &text);
    context.output.result(
        QJsonObject{{"output", output}, {"width", picture.width()}, {"text_columns", text_columns(text)}},
        [](const QJsonObject& done) {
            // The human line takes width and path from the result, while the height is always
            // IMAGE_MAX_HEIGHT_IN_PIXELS, not the picture's own height.
            return QStringList{QStringLiteral("Изображение %1×%2 записано в %3")
                                   .arg(done.value("width").toInt())
                                   .arg(IMAGE_MAX_HEIGHT_IN_PIXELS)
                                   .arg(done.value("output").toString())};
        });
}

}  // namespace

// Only declares the options; text_of_options reads their values. Colour and face names are listed
// in the help when the options are built, so the help always matches the current lists.
std::vector<QCommandLineOption> text_options()
{
    return {
        QCommandLineOption("color", QStringLiteral("цвет текста: %1 (по умолчанию red)")
                                        .arg(names_of_colours().join(QStringLiteral(", "))),
                           QStringLiteral("ЦВЕТ")),
        QCommandLineOption("background", QStringLiteral("цвет фона (по умолчанию black)"), QStringLiteral("ЦВЕТ")),
        QCommandLineOption("font", QStringLiteral("шрифт: %1 (по умолчанию %2)")
                                       .arg(names_of_faces().join(QStringLiteral(", ")), default_face_id()),
                           QStringLiteral("ШРИФТ")),
        QCommandLineOption("align", QStringLiteral("выравнивание: left, center, right (по умолчанию center)"),
                           QStringLiteral("ВЫРАВНИВАНИЕ")),
        QCommandLineOption("width", QStringLiteral("ширина: 48 (неподвижное или мигающее) или auto (по тексту, "
                                                   "до 512, для бегущей строки); по умолчанию 48"),
                           QStringLiteral("48|auto")),
        QCommandLineOption("spacing", QStringLiteral("пустых столбцов между буквами, 0..%1 (по умолчанию 0)")
                                          .arg(MAX_LETTER_SPACING),
                           QStringLiteral("N")),
    };
}

// Starts from PictureText's defaults and overrides only the options actually set. The line count
// is checked first, so "A B C" with MAX_TEXT_LINES of 2 fails with "задано 3" before any option is
// read.
PictureText text_of_options(const Context& context, const QStringList& lines)
{
    PictureText text;
    if (lines.isEmpty() || lines.size() > MAX_TEXT_LINES)
        throw UsageError(QStringLiteral("текст: одна или две строки, задано %1").arg(lines.size()).toStdString());
    text.lines = lines;
    if (context.parser.isSet(QStringLiteral("color")))
        text.colour = option_value(context, QStringLiteral("color"), display_colour);
    if (context.parser.isSet(QStringLiteral("background")))
        text.background = option_value(context, QStringLiteral("background"), display_colour);
    if (context.parser.isSet(QStringLiteral("font")))
        text.face = option_value(context, QStringLiteral("font"), [](const QString& id) { return text_face(id).id; });
    if (context.parser.isSet(QStringLiteral("align")))
        text.align = option_value(context, QStringLiteral("align"), align_of_name);
    if (context.parser.isSet(QStringLiteral("width")))
        text.width = option_value(context, QStringLiteral("width"), width_of_name);
    if (context.parser.isSet(QStringLiteral("spacing")))
        text.letter_spacing = context.number_option(QStringLiteral("spacing"), 0, MAX_LETTER_SPACING);
    return text;
}

std::vector<Subcommand> picture_subcommands()
{
    // The shared text options come first; --output and --no-sidecar are added only for
    // render-text.
    std::vector<QCommandLineOption> options = text_options();
    options.emplace_back("output", QStringLiteral("файл изображения: .png или .bmp"), QStringLiteral("ФАЙЛ"));
    options.emplace_back("no-sidecar", QStringLiteral("не записывать рядом ФАЙЛ.json с текстом и его настройками "
                                                      "(для редактора изображений)"));
    Subcommand render_text;
    render_text.name = QStringLiteral("render-text");
    render_text.syntax = QStringLiteral("ТЕКСТ [ВТОРАЯ_СТРОКА] --output ФАЙЛ");
    render_text.description = QStringLiteral("текст пиксельным шрифтом в изображение 16 строк, как в редакторе");
    render_text.options = std::move(options);
    // These bounds match the check in text_of_options, so the parser already rejects zero lines or
    // too many.
    render_text.min_arguments = 1;
    render_text.max_arguments = MAX_TEXT_LINES;
    render_text.run = render_text_command;
    // The command only draws into a file, so it asks for neither a single display nor a port.
    render_text.one_display = false;
    render_text.needs_port = false;
    return {render_text};
}

}  // namespace ctl
