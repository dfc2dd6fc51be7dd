#include "core/save_file.h"

#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace core {

namespace {

[[noreturn]] void throw_write_error(bool access_refused, const QString& path, const QString& reason)
{
    throw FileWriteError(QStringLiteral("Невозможно сохранить файл %1: %2")
                             .arg(QDir::toNativeSeparators(path), system_error_text(reason))
                             .toStdString(),
                         access_refused);
}

}  // namespace

void clear_os_error()
{
    errno = 0;
#ifdef Q_OS_WIN
    SetLastError(0);
#endif
}

OsError capture_os_error()
{
    OsError error;
    error.errno_value = errno;
#ifdef Q_OS_WIN
    error.windows_error = GetLastError();
#endif
    return error;
}

bool is_access_refused(const OsError& error, QFileDevice::FileError qt_error)
{
    if (qt_error == QFileDevice::PermissionsError)
        return true;
    switch (error.errno_value) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case ETXTBSY:
        return true;
    default:
        break;
    }
#ifdef Q_OS_WIN
    switch (error.windows_error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return true;
    default:
        break;
    }
#endif
    return false;
}

void write_file_atomically(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    if (target.isDir())
        throw_write_error(false, path, QStringLiteral("это папка"));
    if (!target.absoluteDir().exists())
        throw_write_error(false, path, QStringLiteral("папка не существует"));
    // The rename would put a file in place of a device or a pipe.
    if (target.exists() && !target.isFile())
        throw_write_error(false, path, QStringLiteral("это не обычный файл"));

    // The rename would replace a read-only file on some systems and fail only
    // at the end on others; a file another program holds locked refuses this
    // open on Windows. Asking first tells both apart from other failures.
    if (target.exists()) {
        QFile probe(path);
        clear_os_error();
        if (!probe.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            const OsError error = capture_os_error();
#ifdef Q_OS_WIN
            constexpr bool locked = true;  // an existing file that cannot be opened is locked or read-only
#else
            constexpr bool locked = false;
#endif
            throw_write_error(locked || is_access_refused(error, probe.error()), path, probe.errorString());
        }
    }

    // Unbuffered: a buffered QSaveFile drops the error of its last flush in
    // commit() and would rename a short file over the good one (disk full).
    QSaveFile file(path);
    clear_os_error();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const OsError error = capture_os_error();
        const bool refused =
            is_access_refused(error, file.error()) || !QFileInfo(target.absolutePath()).isWritable();
        throw_write_error(refused, path, file.errorString());
    }
    clear_os_error();
    if (file.write(data) != data.size()) {
        const OsError error = capture_os_error();
        // A short write sets no error of its own; errno tells why the rest failed.
        const QString reason = error.errno_value != 0 ? errno_text(error.errno_value) : file.errorString();
        throw_write_error(is_access_refused(error, file.error()), path, reason);
    }
    clear_os_error();
    if (!file.commit()) {
        const OsError error = capture_os_error();
        bool refused = is_access_refused(error, file.error());
#ifdef Q_OS_WIN
        // Windows refuses to replace a file that another program holds open.
        refused = refused || file.error() == QFileDevice::RenameError;
#endif
        throw_write_error(refused, path, file.errorString());
    }
}

}  // namespace core
