// The workbook's file and its zip package (libzip, in memory): see package.h.
#include "services/xlsx/package.h"

#include "core/save_file.h"
#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace services::xlsx_detail {

namespace {

// ---------------------------------------------------------------------------
// Access refused or another failure: the operating system's error code decides.
[[noreturn]] void throw_file_error(bool access_refused, const QString& what, const QString& path, const QString& reason)
{
    // The reason goes through system_error_text, and the path is shown with the platform's
    // separators.
    const std::string message =
        QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), system_error_text(reason)).toStdString();
    if (access_refused)
        throw XlsxAccessDeniedError(message);
    throw XlsxError(message);
}

// ---------------------------------------------------------------------------
// Zip archives in memory.

struct SourceDeleter {
    // Frees a zip source that is still owned here; an archive that takes the source frees it
    // itself.
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

// Wraps a zip_error_t so it is set up before libzip fills it and released on every path, throws
// included.
class ZipError {
public:
    ZipError() { zip_error_init(&error_); }
    ~ZipError() { zip_error_fini(&error_); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t* get() { return &error_; }
    // libzip's message for the error last stored in this object.
    QString text() { return QString::fromLocal8Bit(zip_error_strerror(&error_)); }

private:
    zip_error_t error_;
};

bool is_directory_entry(const QString& name)
{
    // Zip directory entries end in a slash and hold no part.
    return name.endsWith(QLatin1Char('/'));
}

// Adds `value`; false when it was there already.
bool insert_unique(QSet<QString>& set, const QString& value)
{
    // QSet::insert does not report whether the value was new, so the size is compared before and
    // after.
    const int size = set.size();
    set.insert(value);
    return set.size() != size;
}

}  // namespace

// ---------------------------------------------------------------------------
// The messages naming the file.

[[noreturn]] void throw_format_error(const QString& path, const QString& what)
{
    // Tells a file that is not a workbook apart from file, access and limit failures.
    throw XlsxFormatError(
        QStringLiteral("Файл %1 не является книгой XLSX: %2").arg(QDir::toNativeSeparators(path), what).toStdString());
}

QString size_text(qint64 bytes)
{
    // Whole megabytes are shown as such: 16777216 gives "16 МБ", and 1000 gives "1000 байт".
    constexpr qint64 megabyte = 1024 * 1024;
    return bytes >= megabyte && bytes % megabyte == 0 ? QStringLiteral("%1 МБ").arg(bytes / megabyte)
                                                      : QStringLiteral("%1 байт").arg(bytes);
}

[[noreturn]] void throw_limit_error(const QString& path, const QString& what)
{
    throw XlsxLimitError(QStringLiteral("Файл %1 слишком велик для отчета: %2")
                             .arg(QDir::toNativeSeparators(path), what)
                             .toStdString());
}

// ---------------------------------------------------------------------------
// The file.

// The workbook's failures keep their own kinds for the report's messages.
void save_workbook_file(const QString& path, const QByteArray& data)
{
    try {
        write_file_atomically(path, data);
    } catch (const FileWriteError& error) {
        // Keeps the write's message and only picks the kind, so an access refusal is still told
        // apart.
        if (error.access_refused())
            throw XlsxAccessDeniedError(error.what());
        throw XlsxError(error.what());
    }
}

QByteArray read_file(const QString& path, qint64 max_size)
{
    const QString what = QStringLiteral("Невозможно прочитать файл");
    QFile file(path);
    // Checked first so a missing file gets its own reason, not the open's error text.
    if (!file.exists())
        throw_file_error(false, what, path, QStringLiteral("файл не существует"));
    // Cleared so the error captured below belongs to this open.
    clear_os_error();
    if (!file.open(QIODevice::ReadOnly)) {
        const OsError error = capture_os_error();
        throw_file_error(is_access_refused(error, file.error()), what, path, file.errorString());
    }
    // Checked before reading so an oversized file is never read into memory.
    if (file.size() > max_size)
        throw_limit_error(path, QStringLiteral("файл больше %1").arg(size_text(max_size)));
    QByteArray data = file.readAll();
    if (data.size() > max_size)  // grown since the size was asked
        throw_limit_error(path, QStringLiteral("файл больше %1").arg(size_text(max_size)));
    // A read error is reported after the size checks, so an oversized file gives the limit failure
    // first.
    if (file.error() != QFileDevice::NoError)
        throw_file_error(false, what, path, file.errorString());
    return data;
}

// ---------------------------------------------------------------------------
// Zip archives in memory.

ZipReader::ZipReader(const QByteArray& data, const QString& path, const XlsxLimits& limits)
    : path_(path), budget_(limits)
{
    ZipError error;
    // With no free flag libzip does not copy data; the buffer must stay alive and unchanged as
    // long as the archive reads it.
    SourcePtr source(
        zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, error.get()));
    if (!source)
        throw XlsxError(error.text().toStdString());
    archive_.reset(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
    // On failure the source is still held by SourcePtr and is freed when the exception leaves.
    if (!archive_)
        throw_format_error(path, QStringLiteral("это не архив ZIP (%1)").arg(error.text()));
    // Released only after a successful open, so the source is never freed twice.
    source.release();  // the archive owns it now
}

QStringList ZipReader::names() const
{
    QStringList names;
    QSet<QString> folded;
    // The entry count is checked before any name is read, so a huge directory fails before the
    // loop runs.
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    if (count > budget_.limits.entries)
        throw_limit_error(path_, QStringLiteral("в архиве больше %1 записей").arg(budget_.limits.entries));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
        if (!name)
            throw_format_error(path_, QStringLiteral("запись %1 архива не читается").arg(i));
        names.append(QString::fromUtf8(name));
        // Names are folded because read looks them up without regard to case; two entries
        // differing only in case would make that lookup ambiguous. Directory entries are left out
        // of this check.
        if (!is_directory_entry(names.last()) && !insert_unique(folded, names.last().toCaseFolded()))
            throw_format_error(path_, QStringLiteral("часть %1 записана в архиве дважды").arg(names.last()));
    }
    return names;
}

// Part names are case-insensitive in a package.
QByteArray ZipReader::read(const QString& name)
{
    // ZIP_FL_NOCASE finds a part whatever the case of its name.
    const zip_int64_t index = zip_name_locate(archive_.get(), name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        throw_format_error(path_, QStringLiteral("нет части %1").arg(name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0
        || !(stat.valid & ZIP_STAT_SIZE))
        throw_format_error(path_, QStringLiteral("часть %1 не читается").arg(name));
    // Each part has its own cap, and all parts read together share a budget from parts_size. With
    // the default limits, two 12 MB parts use up the 24 MB, and a third part fails even if it is
    // small.
    if (stat.size > static_cast<zip_uint64_t>(budget_.limits.part_size))
        throw_limit_error(path_, QStringLiteral("часть %1 больше %2").arg(name, size_text(budget_.limits.part_size)));
    if (stat.size > static_cast<zip_uint64_t>(budget_.bytes_left))
        throw_limit_error(path_,
                          QStringLiteral("части книги вместе больше %1").arg(size_text(budget_.limits.parts_size)));
    // Taken off before reading, and again each time the same part is read.
    budget_.bytes_left -= static_cast<qint64>(stat.size);

    const std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        throw_format_error(path_, QStringLiteral("часть %1 не читается (%2)")
                                      .arg(name, QString::fromLocal8Bit(zip_strerror(archive_.get()))));
    // libzip compares the checksum and the size only when a read meets the
    // end of the data, so the reading goes on until a read returns nothing.
    QByteArray content(static_cast<int>(stat.size), Qt::Uninitialized);
    // Counts bytes read; it goes past stat.size only when the data is longer than the archive
    // says.
    zip_uint64_t done = 0;
    for (;;) {
        char beyond = 0;
        // Once the declared size is read, one more byte is asked for into beyond, so libzip
        // reaches the end and checks size and checksum. A nonzero return there means extra data.
        const zip_int64_t read = done < stat.size
                                     ? zip_fread(file.get(), content.data() + done, stat.size - done)
                                     : zip_fread(file.get(), &beyond, 1);
        if (read < 0)
            throw_format_error(path_, QStringLiteral("часть %1 повреждена (%2)")
                                          .arg(name, QString::fromLocal8Bit(zip_file_strerror(file.get()))));
        if (read == 0)
            break;
        done += static_cast<zip_uint64_t>(read);
        // A byte past the declared size makes done too large, and the check below rejects it.
        if (done > stat.size)
            break;
    }
    // Catches data both shorter and longer than the size the archive records.
    if (done != stat.size)
        throw_format_error(path_, QStringLiteral("часть %1 повреждена (её длина не та, что указана в архиве)")
                                      .arg(name));
    return content;
}

// Returns `base` (an archive, or empty for a new one) with `parts` replaced or added.
// Entries not named in `parts` keep their compressed data as it was.
QByteArray write_archive(const QByteArray& base, const std::vector<std::pair<QString, QByteArray>>& parts)
{
    ZipError error;
    // The written archive may keep pieces of the old buffer (libzip clones the
    // unchanged beginning), so libzip must own that buffer and free it itself.
    void* owned = nullptr;
    if (!base.isEmpty()) {
        // Copied into malloc memory because libzip frees the buffer with free once it owns it; a
        // QByteArray's memory cannot be handed over that way.
        owned = std::malloc(static_cast<size_t>(base.size()));
        if (!owned)
            throw std::bad_alloc();
        std::memcpy(owned, base.constData(), static_cast<size_t>(base.size()));
    }
    // With the free flag set, libzip frees owned from now on; an empty base gives a null buffer of
    // length 0.
    SourcePtr source(zip_source_buffer_create(owned, static_cast<zip_uint64_t>(base.size()), 1, error.get()));
    if (!source) {
        // The source was not made, so the buffer is still ours to free.
        std::free(owned);
        throw XlsxError(error.text().toStdString());
    }
    // A new archive needs ZIP_CREATE; an existing one opens as it is.
    const int flags = base.isEmpty() ? (ZIP_CREATE | ZIP_TRUNCATE) : 0;
    ArchivePtr archive(zip_open_from_source(source.get(), flags, error.get()));
    if (!archive)
        throw XlsxError(QStringLiteral("Невозможно собрать архив: %1").arg(error.text()).toStdString());
    // Without this extra reference, zip_close would free the source that holds the written
    // archive.
    zip_source_keep(source.get());  // read back after the archive is closed

    // Throws with libzip's error text for the archive, naming the part that failed.
    const auto fail = [&archive](const QString& name) {
        throw XlsxError(QStringLiteral("Невозможно записать часть %1: %2")
                            .arg(name, QString::fromLocal8Bit(zip_strerror(archive.get())))
                            .toStdString());
    };
    for (const auto& [name, content] : parts) {
        // Not copied, so content must live until zip_close has read it; parts outlives this
        // function's work.
        zip_source_t* part = zip_source_buffer_create(content.constData(), static_cast<zip_uint64_t>(content.size()),
                                                      0, error.get());
        if (!part)
            throw XlsxError(error.text().toStdString());
        const QByteArray utf8_name = name.toUtf8();
        // Located without regard to case, matching ZipReader::read, so a part is replaced rather
        // than added again under another case.
        zip_int64_t index = zip_name_locate(archive.get(), utf8_name.constData(), ZIP_FL_NOCASE);
        if (index >= 0) {
            if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), part, 0) != 0) {
                // On failure the archive does not take the part, so it is freed here.
                zip_source_free(part);
                fail(name);
            }
        } else {
            index = zip_file_add(archive.get(), utf8_name.constData(), part, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(part);
                fail(name);
            }
        }
        // Every part added or replaced is deflated; entries not named keep the compression they
        // had.
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            fail(name);
    }
    // zip_close writes the whole archive into source; "*" stands for the archive rather than one
    // part.
    if (zip_close(archive.get()) != 0)
        fail(QStringLiteral("*"));
    // Released because a successful zip_close has freed the archive.
    archive.release();  // zip_close freed it

    zip_stat_t stat;
    zip_stat_init(&stat);
    // After the close the source holds the new archive, so its size is read and it is opened to
    // read it back.
    if (zip_source_stat(source.get(), &stat) != 0 || zip_source_open(source.get()) != 0)
        throw XlsxError("Невозможно прочитать собранный архив");
    QByteArray result(static_cast<int>(stat.size), Qt::Uninitialized);
    const zip_int64_t read = zip_source_read(source.get(), result.data(), stat.size);
    zip_source_close(source.get());
    // A short read means the bytes are not the whole archive, so nothing is returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        throw XlsxError("Невозможно прочитать собранный архив");
    return result;
}

}  // namespace services::xlsx_detail
