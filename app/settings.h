#pragma once
// settings.ini: the serial port and the speed of the last poll, and the
// folders the file dialogs last opened.

#include <QString>

#include <optional>
#include <stdexcept>

// The settings file exists but cannot be read or parsed, or cannot be written.
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

    // Replaces the file by the section SETTINGS with the two values, whatever it
    // held before, except the dialogs' folders, which follow it. The fields are
    // not changed. Throws SettingsFileError.
    void write_ini(const QString& port, const QString& baudrate) const;

    // The folder the file dialog named `dialog` ("profile", "traffic_log") last
    // opened in; empty when none is remembered or the file cannot be read.
    QString dialog_folder(const QString& dialog) const;
    // Remembers it in a section of its own, leaving the rest of the file as it
    // is; without a file, SETTINGS gets the port and speed start-up took. Throws
    // SettingsFileError when the file cannot be read, parsed or written (a
    // damaged file is left untouched).
    void remember_dialog_folder(const QString& dialog, const QString& folder) const;

    QString settings_path;
    // Empty when there is no file and no serial port.
    QString port;
    // 0 when the file lacks it, or there is no file and no serial port.
    int baudrate = 0;
};

// The program's one instance, loaded by main: SETTINGS = Settings(SETTINGS_PATH).
extern Settings SETTINGS;
