/*
 * Reads the program's text resource lists and finds them on disk. The path overloads report a
 * missing file and return nullopt, or report a failed open and return an empty list. Otherwise
 * they pass the open device to the device overloads, which read it whole through read_content,
 * decode it and split it into lines. Bad lines are reported with pieces_text and skipped.
 * find_resource walks the search order that resource_folders gives.
 */
#include "core/resource_files.h"
#include "core/globals.h"

#include "core/console.h"
#include "core/system_texts.h"
#include "core/text_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace core {

namespace {

// The whole content. A read failure is reported as "Ошибка {error}" and ends the
// reading; the lines read completely before it are kept.
QByteArray read_content(QIODevice& file)
{
    QByteArray content;
    char chunk[16 * 1024];
    for (;;) {
        const qint64 count = file.read(chunk, sizeof chunk);
        if (count == 0)
            return content;
        if (count < 0) {
            console_print(QStringLiteral("Ошибка ") + system_error_text(file.errorString()));
            // Cuts back to the later of the last LF or CR, so a half-read line is dropped. With no
            // line end at all, max gives -1 and left(0) keeps nothing. For example, 'a\nbc' read
            // before the failure keeps 'a\n'.
            const int last_line_end = std::max(content.lastIndexOf('\n'), content.lastIndexOf('\r'));
            return content.left(last_line_end + 1);
        }
        content.append(chunk, static_cast<int>(count));
    }
}

// The pieces as a list literal, line ends shown as escapes so that the console
// line stays one line: ['3', 'name', 'description\n'].
QString pieces_text(const QStringList& pieces)
{
    QStringList quoted;
    for (QString piece : pieces) {
        // The backslash is doubled first; done later, it would also double the backslashes that
        // the other replacements insert.
        piece.replace('\\', QStringLiteral("\\\\"))
            .replace('\'', QStringLiteral("\\'"))
            .replace('\n', QStringLiteral("\\n"))
            .replace('\r', QStringLiteral("\\r"))
            .replace('\t', QStringLiteral("\\t"))
            .replace(QChar(0), QStringLiteral("\\0"));
        quoted.append('\'' + piece + '\'');
    }
    return '[' + quoted.join(QStringLiteral(", ")) + ']';
}

// True only when nothing exists at the path, after printing that the file is not found; a folder
// counts as existing.
bool report_missing(const QString& path)
{
    if (QFileInfo::exists(path))
        return false;
    console_print(QStringLiteral("Файл %1 не найден!").arg(path));
    return true;
}

}  // namespace

ResourceList read_pcb_versions(QIODevice& file)
{
    ResourceList entries;
    // Each line keeps its line end, so a blank line is one piece and is reported.
    const QStringList lines = split_text_lines(decode_text_file(read_content(file)), true);
    for (const QString& line : lines) {
        const QStringList pieces = line.split('\t', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            break;  // only a last line of TABs without a line end
        bool whole = false;
        // With fewer than three pieces `whole` stays false, so the line is reported; pieces after
        // the third are ignored. For '3\tname\tdesc\n' the number is 3 and the description keeps
        // its line end.
        const int number = pieces.size() >= 3 ? pieces.at(0).trimmed().toInt(&whole) : 0;
        // A NUL byte makes a line invalid, whichever piece holds it.
        if (!whole || holds_nul(line)) {
            console_print(QStringLiteral("Ошибка в значенииях ") + pieces_text(pieces));
            continue;
        }
        const QString& name = pieces.at(1);
        const ResourceEntry entry{number, pieces.at(2)};
        // A linear search by name: a repeated name overwrites the earlier entry in place, so the
        // list keeps the order in which names first occur.
        const auto same_name = std::find_if(entries.begin(), entries.end(),
                                            [&](const auto& known) { return known.first == name; });
        if (same_name != entries.end())
            same_name->second = entry;
        else
            entries.emplace_back(name, entry);
    }
    return entries;
}

QStringList read_list_of_operators(QIODevice& file)
{
    QStringList names;
    const QStringList lines = split_text_lines(decode_text_file(read_content(file)));
    for (int number = 0; number < lines.size(); ++number) {
        const QString& line = lines.at(number);
        if (holds_nul(line)) {
            // number + 1 is the line's number counted from 1, as an editor shows it.
            console_print(QStringLiteral("Ошибка в строке %1: нулевой байт, имя пропущено %2")
                              .arg(number + 1)
                              .arg(pieces_text({line})));
            continue;
        }
        names.append(line);
    }
    return names;
}

std::optional<ResourceList> read_pcb_versions(const QString& path)
{
    if (report_missing(path))
        return std::nullopt;
    QFile file(path);
    // An existing file that cannot be opened gives an empty list rather than nullopt, so a caller
    // can tell an unreadable file from a missing one.
    if (!file.open(QIODevice::ReadOnly)) {
        console_print(QStringLiteral("Ошибка ") + system_error_text(file.errorString()));
        return ResourceList();
    }
    return read_pcb_versions(file);
}

std::optional<QStringList> read_list_of_operators(const QString& path)
{
    if (report_missing(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console_print(QStringLiteral("Ошибка ") + system_error_text(file.errorString()));
        return QStringList();
    }
    return read_list_of_operators(file);
}

bool check_required_files(const QStringList& required_files_path_list, qint64 total_size)
{
    qint64 size = 0;
    for (const QString& path : required_files_path_list) {
        const QFileInfo info(path);
        // A missing path or a folder ends the check at once. Otherwise the sizes add up: files of
        // 100 and 50 bytes match only a total_size of 150.
        if (!info.isFile())
            return false;
        size += info.size();
    }
    return size == total_size;
}

QStringList resource_folders()
{
    const QDir program(QCoreApplication::applicationDirPath());
    return {
        QDir::current().filePath(RESOURCES_FOLDER),
        program.filePath(RESOURCES_FOLDER),
        program.filePath(QStringLiteral("../") + RESOURCES_FOLDER),
        // Installed: the operator's copies in the configurator's folder first, then the shipped ones.
        QDir::home().filePath(QStringLiteral("LUMTA/") + RESOURCES_FOLDER),
        program.filePath(QStringLiteral("../share/lumta-configurator/") + RESOURCES_FOLDER),
    };
}

QString find_resource(const QString& file_name)
{
    for (const QString& folder : resource_folders()) {
        const QString path = QDir(folder).filePath(file_name);
        if (QFileInfo::exists(path))
            return path;
    }
    // When no folder holds the file, this relative path is returned even though nothing exists
    // there.
    return QDir(RESOURCES_FOLDER).filePath(file_name);
}

}  // namespace core
