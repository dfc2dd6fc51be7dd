#pragma once
// The targets whose code under test reads a file by its path get the input as
// a file. It lies in memory (/dev/shm) where there is one: on a disk, writing
// and reading it back costs most of each run.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Replaces the file `name` in the target's own folder by the input; returns its path.
inline QString write_input_file(const QString& name, const uint8_t* data, size_t size)
{
    static const QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                          ? QStringLiteral("/dev/shm/lumta-fuzz-XXXXXX")
                                          : QDir::tempPath() + QStringLiteral("/lumta-fuzz-XXXXXX"));
    if (!folder.isValid())
        std::abort();
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();
    return path;
}
