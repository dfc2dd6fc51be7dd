#pragma once
// Bytes of text files as editors write them, for the tests of the readers.

#include <QByteArray>
#include <QString>

namespace testing_support {

// The whole literal, NUL bytes included.
template <int N>
QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// `text` as a UTF-16 file with its byte-order mark (Windows Notepad's "Unicode"
// is the little-endian one).
inline QByteArray utf16_file(const QString& text, bool little_endian)
{
    QByteArray bytes = little_endian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(little_endian ? low : high).append(little_endian ? high : low);
    }
    return bytes;
}

}  // namespace testing_support
