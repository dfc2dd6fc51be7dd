#pragma once
// Reading back the program's CSV logs in tests: rows of fields, quotes undone.
// The form follows from the file as a reader would take it: a byte-order mark
// means ';' (the form for people), none means ','. And the bytes of a log.

#include <QByteArray>
#include <QFile>
#include <QtTest>
#include <QList>
#include <QString>
#include <QStringList>

namespace testing_support {

// The whole log file; empty when it cannot be read.
inline QByteArray log_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file with `bytes` (a log begun before).
inline void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Every row of `bytes`, each a list of fields. A quoted field may hold the
// separator, doubled quotes and line breaks. `whole` is cleared when the text
// ends inside a quoted field or a row without its line end.
inline QList<QStringList> csv_rows(QByteArray bytes, bool* whole = nullptr)
{
    const QByteArray mark("\xEF\xBB\xBF");
    const bool for_people = bytes.startsWith(mark);
    if (for_people)
        bytes.remove(0, mark.size());
    const QString text = QString::fromUtf8(bytes);
    const QChar separator = for_people ? QLatin1Char(';') : QLatin1Char(',');
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool row_started = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        row_started = true;
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == separator) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            continue;  // the CR of CRLF
        } else if (c == QLatin1Char('\n')) {
            rows << (row << field);
            row.clear();
            field.clear();
            row_started = false;
        } else {
            field += c;
        }
    }
    if (whole)
        *whole = !quoted && !row_started;
    if (row_started)
        rows << (row << field);
    return rows;
}

}  // namespace testing_support
