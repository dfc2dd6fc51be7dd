#include "xlsx_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include <zip.h>

#include <unistd.h>

namespace {

// Debian's interpreter: the one that has python3-openpyxl.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

QString checker_script()
{
    return qEnvironmentVariable("LUMTA_SOURCE_DIR") + QStringLiteral("/tests/ui_main/xlsx_check.py");
}

std::optional<QByteArray> run_checker_raw(const QStringList& arguments)
{
    QProcess process;
    process.start(PYTHON, QStringList{checker_script()} + arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("xlsx_check.py %s failed: %s %s", qPrintable(arguments.join(' ')),
                 qPrintable(process.errorString()), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

}  // namespace

std::optional<QJsonObject> run_xlsx_check(const QStringList& arguments)
{
    const auto output = run_checker_raw(arguments);
    if (!output)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*output, &error);
    if (!document.isObject()) {
        qWarning("xlsx_check.py gave no JSON object: %s", qPrintable(error.errorString()));
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> dump_workbook(const QString& path)
{
    return run_xlsx_check({QStringLiteral("dump"), path});
}

std::optional<QJsonObject> zip_entries(const QString& path)
{
    return run_xlsx_check({QStringLiteral("entries"), path});
}

bool make_template(const QString& kind, const QString& path)
{
    return run_checker_raw({QStringLiteral("make"), kind, path}).has_value();
}

QJsonObject cell_of(const QJsonObject& dump, const QString& sheet, const QString& ref)
{
    return dump[QStringLiteral("cells")].toObject()[sheet].toObject()[ref].toObject();
}

bool write_zip(const QString& path, const ZipEntries& entries, bool stored)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, content] : entries) {
        zip_source_t* source =
            zip_source_buffer(archive, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (stored && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

QByteArray zip_bytes(const ZipEntries& entries, bool stored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    return dir.isValid() && write_zip(path, entries, stored) ? file_bytes(path) : QByteArray();
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString libreoffice_program()
{
    for (const QString& name : {QStringLiteral("libreoffice"), QStringLiteral("soffice")}) {
        const QString program = QStandardPaths::findExecutable(name);
        if (!program.isEmpty())
            return program;
    }
    return {};
}

WriteProtection::WriteProtection(const QString& path) : path_(path), old_permissions_(QFile::permissions(path))
{
    if (geteuid() == 0) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0)
            method_ = Method::immutable_flag;
        return;
    }
    const QFileDevice::Permissions write =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (QFile::setPermissions(path_, old_permissions_ & ~write))
        method_ = Method::permissions;
}

WriteProtection::~WriteProtection()
{
    if (method_ == Method::immutable_flag)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    else if (method_ == Method::permissions)
        QFile::setPermissions(path_, old_permissions_);
}
