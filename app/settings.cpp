#include "app/settings.h"

#include "app/console.h"
#include "app/serial_ports.h"
#include "app/text_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <map>

Settings SETTINGS;

namespace {

const QString SECTION = QStringLiteral("SETTINGS");
// The program's one addition to the file; write_ini keeps it.
const QString FOLDERS_SECTION = QStringLiteral("FOLDERS");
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
            QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(path, file.errorString()).toStdString());
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw SettingsFileError(
            QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(path, file.errorString()).toStdString());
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

using Folders = std::map<QString, QString>;

// The dialogs' folders the file holds; none when it is missing or cannot be read.
Folders saved_folders(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    try {
        const IniSections sections = parse_ini(path);
        const auto found = sections.find(FOLDERS_SECTION);
        return found == sections.end() ? Folders{} : found->second;
    } catch (const SettingsFileError&) {
        return {};
    }
}

QString settings_text(const QString& port, const QString& baudrate)
{
    return QStringLiteral("[%1]\nport = %2\nbaudrate = %3\n\n").arg(SECTION, port, baudrate);
}

QString folders_text(const Folders& folders)
{
    if (folders.empty())
        return QString();
    QString text = QLatin1Char('[') + FOLDERS_SECTION + QStringLiteral("]\n");
    for (const auto& [dialog, folder] : folders)
        text += dialog + QStringLiteral(" = ") + folder + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

// Text mode gives the platform's line ends (CR LF on Windows).
void write_settings_file(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        throw SettingsFileError(
            QStringLiteral("Ошибка записи файла настроек %1: %2").arg(path, file.errorString()).toStdString());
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
    write_settings_file(settings_path, settings_text(port, baudrate) + folders_text(saved_folders(settings_path)));
}

QString Settings::dialog_folder(const QString& dialog) const
{
    const Folders folders = saved_folders(settings_path);
    const auto found = folders.find(dialog.toLower());
    return found == folders.end() ? QString() : found->second;
}

void Settings::remember_dialog_folder(const QString& dialog, const QString& folder) const
{
    // A line break would end the value early and start a line of its own.
    if (folder.contains('\n') || folder.contains('\r') || folder.trimmed() != folder)
        return;
    Folders folders;
    QString text;
    if (QFileInfo::exists(settings_path)) {
        const IniSections sections = parse_ini(settings_path);  // a damaged file is not rewritten
        const auto found = sections.find(FOLDERS_SECTION);
        if (found != sections.end())
            folders = found->second;
        QFile file(settings_path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw SettingsFileError(
                QStringLiteral("Ошибка чтения файла настроек %1: %2").arg(settings_path, file.errorString()).toStdString());
        }
        // Everything but the old folders, line by line as it was.
        bool in_folders = false;
        for (const QString& line : split_text_lines(decode_utf8_text(file.readAll()))) {
            const QString header = line.trimmed();
            if (header.startsWith('[') && header.endsWith(']'))
                in_folders = header.mid(1, header.size() - 2) == FOLDERS_SECTION;
            if (!in_folders)
                text += line + QLatin1Char('\n');
        }
    } else {
        // The values start-up took, so that the next start preselects the same.
        text = settings_text(port, QString::number(baudrate));
    }
    folders[dialog.toLower()] = folder;
    write_settings_file(settings_path, text + folders_text(folders));
}
