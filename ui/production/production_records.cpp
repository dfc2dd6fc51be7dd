#include "ui/production/production_records.h"

#include "app/save_file.h"
#include "protocol/csv_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr int HIGHEST_SERIAL = 0xFFFF;

void make_folder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder)).toStdString());
}

}  // namespace

SerialLedger::SerialLedger(QString folder)
    : folder_(std::move(folder))
{
}

QString SerialLedger::path() const
{
    return QDir(folder_).filePath(LAST_SERIAL_FILENAME);
}

int SerialLedger::last_serial() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return read_locked();
}

int SerialLedger::read_locked() const
{
    QFile file(path());
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать файл %1: %2")
                            .arg(QDir::toNativeSeparators(path()), file.errorString())
                            .toStdString());
    }
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    const int serial = text.toInt(&ok);
    if (!ok || serial < 0 || serial > HIGHEST_SERIAL) {
        throw FileError(QStringLiteral("Файл %1 повреждён: в нём нет последнего выданного серийного номера")
                            .arg(QDir::toNativeSeparators(path()))
                            .toStdString());
    }
    return serial;
}

void SerialLedger::claim(int serial)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const int last = read_locked();
    if (serial <= last || serial > HIGHEST_SERIAL) {
        throw FileError(QStringLiteral("Серийный номер %1 не может быть выдан: последний выданный — %2")
                            .arg(serial)
                            .arg(last)
                            .toStdString());
    }
    make_folder(folder_);
    // Replaced whole and flushed to disk before the number goes to the display.
    write_file_atomically(path(), QByteArray::number(serial) + '\n');
}

QString production_log_path(const QString& folder, const QDate& date)
{
    return QDir(folder).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv"));
}

QByteArray production_log_header()
{
    return "time,serial_number,step,result,detail,seconds\n";
}

void append_production_log(const QString& folder, const ProductionLogEntry& entry)
{
    make_folder(folder);
    QFile file(production_log_path(folder, entry.time.date()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw FileError(QStringLiteral("Невозможно открыть журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())
                            .toStdString());
    }
    QByteArray line = file.size() == 0 ? production_log_header() : QByteArray();
    const QStringList fields = {
        entry.time.toString(Qt::ISODate),
        entry.serial_number > 0 ? QString::number(entry.serial_number) : QString(),
        entry.step,
        entry.result,
        entry.detail,
        QString::number(entry.seconds, 'f', 1),
    };
    line += csv_line(fields);
    if (file.write(line) != line.size() || !file.flush()) {
        throw FileError(QStringLiteral("Невозможно записать журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())
                            .toStdString());
    }
}
