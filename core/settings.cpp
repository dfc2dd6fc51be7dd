#include "core/settings.h"

#include "core/console.h"
#include "core/save_file.h"
#include "core/serial_ports.h"
#include "core/system_texts.h"
#include "core/text_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace core {

Settings SETTINGS;

namespace {

const QString SECTION = QStringLiteral("SETTINGS");
constexpr int DEFAULT_BAUDRATE = 115200;

// Section name -> (key in small letters -> value).
using IniSections = std::map<QString, std::map<QString, QString>>;

// The file's text as the program reads its own text files.
QString read_settings_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SettingsFileError(
            QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(path, file_error_text(file)).toStdString());
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw SettingsFileError(
            QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(path, file_error_text(file)).toStdString());
    }
    return decode_text_file(data);
}

// INI text: "[section]" lines, "key = value" or "key: value" lines, comments
// starting with "#" or ";", blank lines. A later key of the same name wins.
IniSections parse_ini_text(const QString& path, const QString& text)
{
    IniSections sections;
    const QString* current_section = nullptr;
    const QStringList lines = split_text_lines(text);
    for (int number = 0; number < lines.size(); ++number) {
        const QString line = lines.at(number).trimmed();
        // No text editor writes one; a comment holding it is no comment either.
        if (holds_nul(line)) {
            throw SettingsFileError(QStringLiteral("Ошибка разбора файла настроек %1, строка %2: нулевой байт в строке")
                                        .arg(path, QString::number(number + 1))
                                        .toStdString());
        }
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        const auto fail = [&] {
            return SettingsFileError(QStringLiteral("Ошибка разбора файла настроек %1, строка %2: %3")
                                         .arg(path, QString::number(number + 1), line)
                                         .toStdString());
        };
        if (line.startsWith('[')) {
            if (line.size() < 3 || !line.endsWith(']'))
                throw fail();
            current_section = &sections.try_emplace(line.mid(1, line.size() - 2)).first->first;
            continue;
        }
        const int equals = line.indexOf('=');
        const int colon = line.indexOf(':');
        const int separator = equals < 0 ? colon : colon < 0 ? equals : std::min(equals, colon);
        const QString key = line.left(separator).trimmed().toLower();
        if (separator < 0 || key.isEmpty() || !current_section)
            throw fail();
        sections[*current_section][key] = line.mid(separator + 1).trimmed();
    }
    return sections;
}

IniSections parse_ini(const QString& path)
{
    return parse_ini_text(path, read_settings_text(path));
}

using Values = std::map<QString, QString>;

QString settings_text(const QString& port, const QString& baudrate)
{
    return QStringLiteral("[%1]\nport = %2\nbaudrate = %3\n\n").arg(SECTION, port, baudrate);
}

QString section_text(const QString& section, const Values& values)
{
    QString text = QLatin1Char('[') + section + QStringLiteral("]\n");
    for (const auto& [key, value] : values)
        text += key + QStringLiteral(" = ") + value + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

// With the platform's line ends: CR LF on Windows, as Notepad expects them.
void write_settings_file(const QString& path, const QString& text)
{
#ifdef Q_OS_WIN
    QString platform_text = text;
    platform_text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#else
    const QString& platform_text = text;
#endif
    try {
        write_file_atomically(path, platform_text.toUtf8());
    } catch (const FileWriteError& error) {
        throw SettingsFileError(error.what());
    }
}

// Where a section the file lacks, or the one rewritten, goes.
enum class Place { first, last };

// The one read-modify-write of the file, through which every writer goes:
// `section` becomes `text` at `place`, every other line (other sections, the
// program's or not, and comments, also those within `section`) stays as it
// was. A missing file starts from `missing_file_text`; a damaged one is not
// rewritten.
void replace_section(const QString& path, const QString& section, const QString& text, Place place,
                     const QString& missing_file_text)
{
    QString rest;
    if (QFileInfo::exists(path)) {
        const QString old_text = read_settings_text(path);
        parse_ini_text(path, old_text);  // a damaged file is not rewritten
        bool in_section = false;
        for (const QString& line : split_text_lines(old_text)) {
            const QString header = line.trimmed();
            if (header.startsWith('[') && header.endsWith(']'))
                in_section = header.mid(1, header.size() - 2) == section;
            // A comment after the section's keys is often the next section's heading.
            if (!in_section || header.startsWith('#') || header.startsWith(';'))
                rest += line + QLatin1Char('\n');
        }
    } else {
        rest = missing_file_text;
    }
    write_settings_file(path, place == Place::first ? text + rest : rest + text);
}

}  // namespace

Settings::Settings(const QString& path)
    : settings_path(path)
{
    const auto take_defaults = [this] {
        const QStringList ports = available_serial_ports();
        if (ports.isEmpty()) {
            port.clear();
            baudrate = 0;  // nothing reads them: the window ends the program without a port
            return;
        }
        port = ports.first();
        baudrate = DEFAULT_BAUDRATE;
    };

    if (!QFileInfo::exists(settings_path)) {
        console_print(QStringLiteral("Файла настроек не существует"));
        console_print(QStringLiteral("Применены настройки по умолчанию"));
        take_defaults();
        return;
    }
    console_print(QStringLiteral("Чтение настроек..."));
    try {
        // The file may vanish between the two reads; it then reads as missing keys.
        port = read_ini(SECTION, QStringLiteral("port")).value_or(QStringLiteral("0"));
        const QString baudrate_text = read_ini(SECTION, QStringLiteral("baudrate")).value_or(QStringLiteral("0"));
        bool whole = false;
        baudrate = baudrate_text.toInt(&whole);
        if (!whole) {
            console_print(QStringLiteral("Ошибка чтения настройки: 'baudrate'. Значение '%1' не является целым "
                                         "числом, применено значение по умолчанию %2")
                              .arg(baudrate_text, QString::number(DEFAULT_BAUDRATE)));
            baudrate = DEFAULT_BAUDRATE;
        }
    } catch (const SettingsFileError& error) {
        console_print(QString::fromStdString(error.what()));
        console_print(QStringLiteral("Применены настройки по умолчанию"));
        take_defaults();
    }
}

std::optional<QString> Settings::read_ini(const QString& section, const QString& key) const
{
    if (!QFileInfo::exists(settings_path))
        return std::nullopt;
    const IniSections sections = parse_ini(settings_path);
    const auto found_section = sections.find(section);
    if (found_section == sections.end()) {
        console_print(QStringLiteral("Ошибка чтения настройки: '%1'. Значение равно 0").arg(section));
        return QStringLiteral("0");
    }
    const auto found_key = found_section->second.find(key.toLower());
    if (found_key == found_section->second.end()) {
        console_print(QStringLiteral("Ошибка чтения настройки: '%1'. Значение равно 0").arg(key));
        return QStringLiteral("0");
    }
    console_print(QStringLiteral("section: %1\tkey: %2\tvalue: %3").arg(section, key, found_key->second));
    return found_key->second;
}

void Settings::write_ini(const QString& port, const QString& baudrate) const
{
    console_print(QStringLiteral("Создан файл настроек"));
    replace_section(settings_path, SECTION, settings_text(port, baudrate), Place::first, QString());
}

QString Settings::dialog_folder(const QString& dialog) const
{
    try {
        const Values folders = read_section(FOLDERS_SECTION);
        const auto found = folders.find(dialog.toLower());
        return found == folders.end() ? QString() : found->second;
    } catch (const SettingsFileError&) {
        return QString();
    }
}

void Settings::remember_dialog_folder(const QString& dialog, const QString& folder) const
{
    // A line break would end the value early and start a line of its own.
    if (folder.contains('\n') || folder.contains('\r') || folder.trimmed() != folder)
        return;
    Values folders = read_section(FOLDERS_SECTION);  // a damaged file is not rewritten
    folders[dialog.toLower()] = folder;
    write_section(FOLDERS_SECTION, folders);
}

std::map<QString, QString> Settings::read_section(const QString& section) const
{
    if (!QFileInfo::exists(settings_path))
        return {};
    const IniSections sections = parse_ini(settings_path);
    const auto found = sections.find(section);
    return found == sections.end() ? std::map<QString, QString>{} : found->second;
}

void Settings::write_section(const QString& section, const std::map<QString, QString>& values) const
{
    Values written;
    for (const auto& [key, value] : values) {
        // A line break would end the value early and start a line of its own; blanks at
        // the ends would be lost on reading.
        if (!value.contains('\n') && !value.contains('\r') && value.trimmed() == value)
            written[key] = value;
    }
    // Without a file, the values start-up took, so that the next start preselects the same.
    replace_section(settings_path, section, section_text(section, written), Place::last,
                    settings_text(port, QString::number(baudrate)));
}

}  // namespace core
