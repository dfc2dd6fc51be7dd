#pragma once
// Bytes of files as other programs write them (or as a damaged file holds
// them), for the tests of the readers.

#include <QByteArray>
#include <QString>
#include <QtEndian>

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

// The 54 bytes of a 24-bit BMP header for a picture of `width` x `height`,
// with no pixel data after it: what a reader learns before it decodes anything.
inline QByteArray bmp_header(qint32 width, qint32 height)
{
    QByteArray bytes(54, '\0');
    auto* data = reinterpret_cast<uchar*>(bytes.data());
    data[0] = 'B';
    data[1] = 'M';
    qToLittleEndian<quint32>(54, data + 2);   // file size
    qToLittleEndian<quint32>(54, data + 10);  // pixel data offset
    qToLittleEndian<quint32>(40, data + 14);  // info header size
    qToLittleEndian<qint32>(width, data + 18);
    qToLittleEndian<qint32>(height, data + 22);
    qToLittleEndian<quint16>(1, data + 26);   // planes
    qToLittleEndian<quint16>(24, data + 28);  // bits per pixel
    return bytes;
}

}  // namespace testing_support
