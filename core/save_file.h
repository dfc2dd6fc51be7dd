#pragma once
// Writing a whole file so that it is either replaced completely or left as it
// was: the one way every file of the program is saved.

#include "core/file_errors.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace core {

// A file that could not be written. `access_refused()`: a read-only file or
// folder, or a file another program holds locked.
class FileWriteError : public FileError {
public:
    FileWriteError(const std::string& message, bool access_refused)
        : FileError(message), access_refused_(access_refused)
    {
    }
    bool access_refused() const { return access_refused_; }

private:
    bool access_refused_;
};

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it over `path` only when it is complete. Only a regular file or a
// new path is written: a device node or a pipe is refused, never replaced.
void write_file_atomically(const QString& path, const QByteArray& data);

// The operating system's error code of the last file call, to tell a refused
// access from other failures.
struct OsError {
    int errno_value = 0;
    unsigned long windows_error = 0;
};

void clear_os_error();
OsError capture_os_error();
bool is_access_refused(const OsError& error, QFileDevice::FileError qt_error);

}  // namespace core
