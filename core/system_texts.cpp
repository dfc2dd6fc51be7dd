#include "core/system_texts.h"

#include <QFileDevice>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace core {

namespace {

struct SystemError {
    int errno_value;
    const char* russian;
};

// What files, folders and serial ports fail with.
const SystemError SYSTEM_ERRORS[] = {
    {EPERM, "операция не разрешена"},
    {ENOENT, "нет такого файла или папки"},
    {EINTR, "прервано сигналом"},
    {EIO, "сбой ввода-вывода"},
    {ENXIO, "нет такого устройства или адреса"},
    {EBADF, "неверный дескриптор файла"},
    {EAGAIN, "ресурс временно недоступен"},
    {ENOMEM, "недостаточно памяти"},
    {EACCES, "доступ запрещён"},
    {EBUSY, "устройство или ресурс занято"},
    {EEXIST, "файл уже существует"},
    {EXDEV, "ссылка между разными файловыми системами"},
    {ENODEV, "нет такого устройства"},
    {ENOTDIR, "не является папкой"},
    {EISDIR, "является папкой"},
    {EINVAL, "недопустимый аргумент"},
    {ENFILE, "в системе открыто слишком много файлов"},
    {EMFILE, "открыто слишком много файлов"},
    {ENOTTY, "устройство не является последовательным портом"},
    {ETXTBSY, "файл занят"},
    {EFBIG, "файл слишком велик"},
    {ENOSPC, "на устройстве не осталось места"},
    {ESPIPE, "недопустимое позиционирование"},
    {EROFS, "файловая система только для чтения"},
    {EPIPE, "канал закрыт"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {ELOOP, "слишком много уровней символических ссылок"},
#ifdef EDQUOT
    {EDQUOT, "превышена дисковая квота"},
#endif
    {ETIMEDOUT, "время ожидания истекло"},
    // Connections to an Ethernet gateway.
    {ECONNREFUSED, "соединение отклонено"},
    {ECONNRESET, "соединение разорвано"},
    {ENOTCONN, "нет соединения"},
    {EHOSTUNREACH, "узел недоступен"},
    {ENETUNREACH, "сеть недоступна"},
    {EOPNOTSUPP, "операция не поддерживается"},
};

// Qt's own texts of file failures, in its English. The configurator installs Qt's
// translation and gets them in Russian from it; lumta-ctl does not (its command-line
// faults are matched in Qt's English), so they are told here. %1 is a file name.
struct QtFileText {
    const char* english;
    const char* russian;
};

const QtFileText QT_FILE_TEXTS[] = {
    {"file to open is a directory", "открываемый файл является папкой"},
    {"Filename refers to a directory", "имя файла указывает на папку"},
    {"Existing file %1 is not writable", "файл %1 защищён от записи"},
    {"Writing canceled by application", "запись отменена программой"},
    {"Unknown error", "неизвестная ошибка"},
};

QString system_text_of(int errno_value)
{
    return QString::fromLocal8Bit(std::strerror(errno_value)).trimmed();
}

}  // namespace

QString errno_text(int errno_value)
{
    for (const SystemError& error : SYSTEM_ERRORS) {
        if (error.errno_value == errno_value)
            return QString::fromUtf8(error.russian);
    }
    return QStringLiteral("системная ошибка %1 (%2)").arg(errno_value).arg(system_text_of(errno_value));
}

QString system_error_text(const QString& text)
{
    for (const SystemError& error : SYSTEM_ERRORS) {
        // QFile's texts on Unix are qt_error_string's: Qt's own English for a few
        // values, strerror's for the rest. On Windows qt_error_string takes the
        // number for a Windows error code, whose text is in the system's language.
        bool same = text == system_text_of(error.errno_value);
#ifndef Q_OS_WIN
        same = same || text == qt_error_string(error.errno_value);
#endif
        if (same)
            return QString::fromUtf8(error.russian);
    }
    for (const QtFileText& qt_text : QT_FILE_TEXTS) {
        const QStringList parts = QString::fromLatin1(qt_text.english).split(QStringLiteral("%1"));
        QStringList escaped;
        for (const QString& part : parts)
            escaped << QRegularExpression::escape(part);
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1Char('^') + escaped.join(QStringLiteral("(.*)")) + QLatin1Char('$')).match(text);
        if (match.hasMatch()) {
            const QString russian = QString::fromUtf8(qt_text.russian);
            return parts.size() > 1 ? russian.arg(match.captured(1)) : russian;
        }
    }
    return text;
}

QString file_error_text(const QFileDevice& file)
{
    return system_error_text(file.errorString());
}

}  // namespace core
