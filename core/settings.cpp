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
// The program's additions to the file, in the order write_ini puts them after SETTINGS.
const QStringList KEPT_SECTIONS = {FOLDERS_SECTION, PRODUCTION_SECTION};
constexpr int DEFAULT_BAUDRATE = 115200;

// Section name -> (key in small letters -> value).
using IniSections = std::map<QString, std::map<QString, QString>>;

// INI text: "[section]" lines, "key = value" or "key: value" lines, comments
// starting with "#" or ";", blank lines. A later key of the same name wins.
IniSections parse_ini(const QString& path)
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
    IniSections sections;
    const QString* current_section = nullptr;
    const QStringList lines = split_text_lines(decode_text_file(data));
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

using Values = std::map<QString, QString>;

// The program's own sections the file holds; none when it is missing or cannot be read.
IniSections kept_sections(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    try {
        IniSections sections = parse_ini(path);
        IniSections kept;
        for (const QString& name : KEPT_SECTIONS) {
            const auto found = sections.find(name);
            if (found != sections.end())
                kept.insert(*found);
        }
        return kept;
    } catch (const SettingsFileError&) {
        return {};
    }
}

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
    QString text = settings_text(port, baudrate);
    const IniSections kept = kept_sections(settings_path);
    for (const QString& name : KEPT_SECTIONS) {
        const auto found = kept.find(name);
        if (found != kept.end())
            text += section_text(name, found->second);
    }
    write_settings_file(settings_path, text);
}

QString Settings::dialog_folder(const QString& dialog) const
{
    const IniSections kept = kept_sections(settings_path);
    const auto folders = kept.find(FOLDERS_SECTION);
    if (folders == kept.end())
        return QString();
    const auto found = folders->second.find(dialog.toLower());
    return found == folders->second.end() ? QString() : found->second;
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
    QString text;
    if (QFileInfo::exists(settings_path)) {
        parse_ini(settings_path);  // a damaged file is not rewritten
        QFile file(settings_path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw SettingsFileError(
                QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(settings_path, file_error_text(file)).toStdString());
        }
        // Everything but the old section, line by line as it was.
        bool in_section = false;
        for (const QString& line : split_text_lines(decode_utf8_text(file.readAll()))) {
            const QString header = line.trimmed();
            if (header.startsWith('[') && header.endsWith(']'))
                in_section = header.mid(1, header.size() - 2) == section;
            if (!in_section)
                text += line + QLatin1Char('\n');
        }
    } else {
        // The values start-up took, so that the next start preselects the same.
        text = settings_text(port, QString::number(baudrate));
    }
    Values written;
    for (const auto& [key, value] : values) {
        // A line break would end the value early and start a line of its own; blanks at
        // the ends would be lost on reading.
        if (!value.contains('\n') && !value.contains('\r') && value.trimmed() == value)
            written[key] = value;
    }
    write_settings_file(settings_path, text + section_text(section, written));
}

}  // namespace core
