/*
 * Builds the editor's list of ready alarm texts, and reads and writes the user's own texts as a
 * JSON array of name and settings pairs. Each ready entry comes from the local helper, which fills
 * a PictureText from its lines, a face name, a colour name passed through display_colour, and a
 * width. Reading and writing both pass each text's settings through text_from_json and text_json.
 * The file therefore nests, under "text", the same settings object those functions produce.
 */
#include "services/picture/text_library.h"

#include "core/save_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace services {

namespace {

// Makes one library entry with its name as the list shows it. The lines are moved in, the colour
// name goes through display_colour, and the width stays Fixed unless the caller passes Auto.
LibraryText ready(const QString& name, QStringList lines, const QString& face, const QString& colour,
                  TextWidth width = TextWidth::Fixed)
{
    LibraryText entry{name, {}};
    entry.text.lines = std::move(lines);
    entry.text.face = face;
    entry.text.colour = display_colour(colour);
    entry.text.width = width;
    return entry;
}

}  // namespace

std::vector<LibraryText> ready_texts()
{
    // One-line signs use the large face; entries split over two lines use the smaller one.
    const QString large = QStringLiteral("terminus-16-bold");
    const QString two_lines = QStringLiteral("fixed-8");
    // The three entries with the longest single lines are given TextWidth::Auto; every other entry
    // keeps Fixed.
    return {
        ready(QStringLiteral("ПОЖАР"), {QStringLiteral("ПОЖАР")}, large, QStringLiteral("red")),
        ready(QStringLiteral("ВЫХОД"), {QStringLiteral("ВЫХОД")}, large, QStringLiteral("green")),
        ready(QStringLiteral("ГАЗ"), {QStringLiteral("ГАЗ")}, large, QStringLiteral("yellow")),
        ready(QStringLiteral("ДЫМ"), {QStringLiteral("ДЫМ")}, large, QStringLiteral("red")),
        ready(QStringLiteral("НЕ ВХОДИТЬ (две строки)"), {QStringLiteral("НЕ"), QStringLiteral("ВХОДИТЬ")}, two_lines,
              QStringLiteral("red")),
        ready(QStringLiteral("НЕ ВХОДИТЬ (бегущая строка)"), {QStringLiteral("НЕ ВХОДИТЬ")}, large,
              QStringLiteral("red"), TextWidth::Auto),
        ready(QStringLiteral("ГАЗ — УХОДИ"), {QStringLiteral("ГАЗ"), QStringLiteral("УХОДИ!")}, two_lines,
              QStringLiteral("yellow")),
        ready(QStringLiteral("ПОРОШОК — УХОДИ"), {QStringLiteral("ПОРОШОК"), QStringLiteral("УХОДИ!")}, two_lines,
              QStringLiteral("red")),
        ready(QStringLiteral("АВТОМАТИКА ОТКЛЮЧЕНА"), {QStringLiteral("АВТОМАТИКА ОТКЛЮЧЕНА")}, large,
              QStringLiteral("yellow"), TextWidth::Auto),
        ready(QStringLiteral("ЭВАКУАЦИЯ"), {QStringLiteral("ЭВАКУАЦИЯ")}, large, QStringLiteral("green"),
              TextWidth::Auto),
        ready(QStringLiteral("EXIT"), {QStringLiteral("EXIT")}, large, QStringLiteral("green")),
    };
}

std::vector<LibraryText> read_user_texts(const QString& path)
{
    QFile file(path);
    // A missing file means the user has saved no texts yet, so the result is an empty list, not an
    // error.
    if (!file.exists())
        return {};
    // The file exists but cannot be opened, so FileError carries Qt's own error string.
    if (!file.open(QIODevice::ReadOnly))
        throw core::FileError(QStringLiteral("Невозможно прочитать %1: %2").arg(path, file.errorString()).toStdString());
    // Malformed JSON gives a null document, which is not an array, so bad JSON and a non-list both
    // end in the same PictureTextError.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        throw PictureTextError(QStringLiteral("%1: не список текстов (JSON)").arg(path).toStdString());
    std::vector<LibraryText> texts;
    for (const QJsonValue& value : document.array()) {
        // An item that is not an object becomes an empty object, so it fails on the missing name
        // below instead of being skipped.
        const QJsonObject object = value.toObject();
        const QString name = object.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            throw PictureTextError(QStringLiteral("%1: текст без имени").arg(path).toStdString());
        // The settings object is turned back into bytes so that text_from_json does all the
        // checking. A missing "text" key becomes an empty object here. The context names both the
        // file and the entry, so a message points at one text.
        const QByteArray settings = QJsonDocument(object.value(QLatin1String("text")).toObject()).toJson();
        texts.push_back({name, text_from_json(settings, QStringLiteral("%1, «%2»").arg(path, name))});
    }
    return texts;
}

void write_user_texts(const QString& path, const std::vector<LibraryText>& texts)
{
    QJsonArray array;
    for (const LibraryText& entry : texts) {
        // Each text's JSON from text_json is parsed back into an object, so it nests in the array
        // as an object, not as a string.
        array.append(QJsonObject{{"name", entry.name},
                                 {"text", QJsonDocument::fromJson(text_json(entry.text)).object()}});
    }
    // The whole list is rewritten through write_file_atomically, so a failed save leaves the
    // earlier file in place.
    core::write_file_atomically(path, QJsonDocument(array).toJson());
}

}  // namespace services
