#pragma once
// settings.ini: the serial port and the speed of the last poll, the folders
// the file dialogs last opened, and the production run's setup.

#include "core/file_errors.h"

#include <QString>

#include <map>
#include <optional>

namespace core {

// The settings file exists but cannot be read or parsed, or cannot be written.
class SettingsFileError : public FileError {
public:
    using FileError::FileError;
};

// Sections the program adds to the file besides SETTINGS: the file dialogs'
// folders and the production run's setup (the production store has one of its
// own). Every writer replaces its own section and keeps all the others, the
// program's or not.
inline const QString FOLDERS_SECTION = QStringLiteral("FOLDERS");
inline const QString PRODUCTION_SECTION = QStringLiteral("PRODUCTION");

class Settings {
public:
    // Empty holder that touches no file; `SETTINGS` is this until main loads it.
    Settings() = default;
    // Loads `port` and `baudrate` from the file at `path`, or takes the defaults
    // (first serial port, 115200) when there is no file or it cannot be parsed.
    explicit Settings(const QString& path);

    // Value of `key` in `section`, blanks around it removed. "0" when the
    // section or the key is missing; nullopt when the file does not exist.
    // The section name must match exactly, the key in any letter case.
    // Throws SettingsFileError when the file cannot be read or parsed.
    std::optional<QString> read_ini(const QString& section, const QString& key) const;

    // Puts the section SETTINGS with the two values first in the file, in place
    // of the one it held (extra keys and comments in it included); every other
    // section, known or not, stays as it was. The fields are not changed.
    // Throws SettingsFileError when the file cannot be read, parsed or written
    // (a damaged file is left untouched).
    void write_ini(const QString& port, const QString& baudrate) const;

    // The folder the file dialog named `dialog` ("profile", "traffic_log") last
    // opened in; empty when none is remembered or the file cannot be read.
    QString dialog_folder(const QString& dialog) const;
    // Remembers it in a section of its own, leaving the rest of the file as it
    // is; without a file, SETTINGS gets the port and speed start-up took. Throws
    // SettingsFileError when the file cannot be read, parsed or written (a
    // damaged file is left untouched).
    void remember_dialog_folder(const QString& dialog, const QString& folder) const;

    // The keys (in small letters) and values of a section the program keeps
    // besides SETTINGS; empty when the file or the section is missing. Throws
    // SettingsFileError when the file cannot be read or parsed.
    std::map<QString, QString> read_section(const QString& section) const;
    // Replaces that section by `values` (keys in small letters; a value holding
    // a line break or blanks at its ends is left out), the rest of the file
    // staying line by line as it was; without a file, SETTINGS gets the port
    // and speed start-up took. Throws SettingsFileError when the file cannot be
    // read, parsed or written (a damaged file is left untouched).
    void write_section(const QString& section, const std::map<QString, QString>& values) const;

    QString settings_path;
    // Empty when there is no file and no serial port.
    QString port;
    // 0 when the file lacks it, or there is no file and no serial port.
    int baudrate = 0;
};

// The program's one instance, loaded by main: SETTINGS = Settings(SETTINGS_PATH).
extern Settings SETTINGS;

}  // namespace core
