// settings.ini as the program reads it: any bytes give values or a
// SettingsFileError, never a crash.

#include "app/settings.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    Settings settings;
    settings.settings_path = path;
    try {
        settings.read_ini(QStringLiteral("SETTINGS"), QStringLiteral("port"));
        settings.read_ini(QStringLiteral("SETTINGS"), QStringLiteral("baudrate"));
    } catch (const SettingsFileError&) {
    }
    return 0;
}
