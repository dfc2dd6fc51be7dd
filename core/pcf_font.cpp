/*
 * Parses a PCF bitmap font held in memory into a PcfFont. The table of contents at the file's
 * start locates the metrics, bitmaps, encodings and accelerator tables. Each table is read through
 * a TableReader that checks every read against the table's end and applies the table's own byte
 * order. Metrics are read first because read_bitmaps cuts each glyph's pixels by them; the
 * accelerators give the font's ascent and descent, and the encodings map two-byte codes to glyph
 * indexes. Any inconsistency throws FontFileError naming the font, so every code point in a
 * returned font points at an existing glyph.
 */
#include "core/pcf_font.h"

#include <QtEndian>

#include <algorithm>

// The layout read here is the one the X.Org font library writes (bdftopcf) and
// reads (libXfont's pcfread.c); FontForge's "pcf-format" page describes it.

namespace core {

namespace {

constexpr quint32 PCF_FILE_VERSION = 0x70636601;  // "\1fcp" read least significant byte first
constexpr quint32 PCF_ACCELERATORS = 1 << 1;
constexpr quint32 PCF_METRICS = 1 << 2;
constexpr quint32 PCF_BITMAPS = 1 << 3;
constexpr quint32 PCF_BDF_ENCODINGS = 1 << 5;
constexpr quint32 PCF_BDF_ACCELERATORS = 1 << 8;

// The upper 24 bits of a table's format word select its layout; the low byte holds the pad, byte
// order, bit order and scan unit fields.
constexpr quint32 PCF_FORMAT_MASK = 0xffffff00;
constexpr quint32 PCF_COMPRESSED_METRICS = 0x00000100;
// Two bits giving a row padding of 1 << value bytes: 1, 2, 4 or 8.
constexpr quint32 PCF_GLYPH_PAD_MASK = 3;
constexpr quint32 PCF_BYTE_MASK = 1 << 2;  // set: words stored most significant byte first
constexpr quint32 PCF_BIT_MASK = 1 << 3;   // set: the leftmost pixel is a byte's top bit
constexpr quint32 PCF_SCAN_UNIT_SHIFT = 4;

// An encoding entry holding this index means the code has no glyph.
constexpr quint16 NO_GLYPH = 0xffff;
// More glyphs than any font of the Unicode range has: a count beyond it is damage.
constexpr qint64 MOST_GLYPHS = 0x110000;

struct Metrics {
    int left = 0, right = 0, width = 0, ascent = 0, descent = 0;
};

// A cursor over one table of the file, reading in the table's byte order.
class TableReader {
public:
    // The format word is read at once, and always least significant byte first, since the
    // byte-order flag that governs the rest of the table lives inside it.
    TableReader(const QByteArray& bytes, qint64 offset, qint64 size, const QString& name)
        : bytes_(bytes), position_(offset), end_(std::min(offset + size, qint64(bytes.size()))), name_(name)
    {
        // The size in the table of contents may reach past the file's end (bdftopcf
        // rounds the last table up): what is read is checked against the end instead.
        if (offset < 0 || offset >= bytes.size())
            fail(QStringLiteral("таблица за концом файла"));
        format_ = little_u32();
        big_endian_ = (format_ & PCF_BYTE_MASK) != 0;
    }

    quint32 format() const { return format_; }
    qint64 position() const { return position_; }

    quint32 u32()
    {
        const uchar* data = take(4);
        return big_endian_ ? qFromBigEndian<quint32>(data) : qFromLittleEndian<quint32>(data);
    }
    qint32 i32() { return static_cast<qint32>(u32()); }
    quint16 u16()
    {
        const uchar* data = take(2);
        return big_endian_ ? qFromBigEndian<quint16>(data) : qFromLittleEndian<quint16>(data);
    }
    qint16 i16() { return static_cast<qint16>(u16()); }
    quint8 u8() { return *take(1); }
    // Every read passes through here; the sum is done in qint64, so counts taken from 32-bit
    // fields cannot overflow it. The pointer returned aims into bytes_ itself.
    const uchar* take(qint64 count)
    {
        if (count < 0 || position_ + count > end_)
            fail(QStringLiteral("таблица короче, чем сказано в ней"));
        const auto* data = reinterpret_cast<const uchar*>(bytes_.constData() + position_);
        position_ += count;
        return data;
    }

    // Marked noreturn so that callers can go on after the check without an else.
    [[noreturn]] void fail(const QString& what) const
    {
        throw FontFileError(QStringLiteral("Шрифт %1 повреждён: %2").arg(name_, what).toStdString());
    }

private:
    quint32 little_u32()
    {
        const uchar* data = take(4);
        return qFromLittleEndian<quint32>(data);
    }

    // Held by reference: a reader must not outlive the array given to from_bytes.
    const QByteArray& bytes_;
    qint64 position_;
    qint64 end_;
    QString name_;
    quint32 format_ = 0;
    bool big_endian_ = false;
};

struct TableEntry {
    quint32 type = 0;
    qint64 offset = 0;
    qint64 size = 0;
};

std::vector<Metrics> read_metrics(TableReader& table)
{
    std::vector<Metrics> metrics;
    // Compressed metrics: a 16-bit count, each value one byte stored offset by 0x80, so a stored
    // 0x7E is -2. The 16-bit count needs no cap.
    if ((table.format() & PCF_FORMAT_MASK) == PCF_COMPRESSED_METRICS) {
        const int count = table.u16();
        metrics.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            Metrics m;
            m.left = table.u8() - 0x80;
            m.right = table.u8() - 0x80;
            m.width = table.u8() - 0x80;
            m.ascent = table.u8() - 0x80;
            m.descent = table.u8() - 0x80;
            metrics.push_back(m);
        }
    } else {
        // Uncompressed: 32-bit count, capped before reserve so a damaged count cannot request a
        // huge allocation; each entry is six 16-bit words, the last skipped.
        const qint64 count = table.u32();
        if (count > MOST_GLYPHS)
            table.fail(QStringLiteral("слишком много знаков"));
        metrics.reserve(static_cast<size_t>(count));
        for (qint64 i = 0; i < count; ++i) {
            Metrics m;
            m.left = table.i16();
            m.right = table.i16();
            m.width = table.i16();
            m.ascent = table.i16();
            m.descent = table.i16();
            table.u16();  // attributes
            metrics.push_back(m);
        }
    }
    return metrics;
}

// The glyphs' pixels, cut from the bitmap table by the metrics.
void read_bitmaps(TableReader& table, const std::vector<Metrics>& metrics, std::vector<PcfGlyph>& glyphs)
{
    const quint32 format = table.format();
    // Glyph i takes metrics i, so the counts must match.
    const qint64 count = table.u32();
    if (count != static_cast<qint64>(metrics.size()))
        table.fail(QStringLiteral("число изображений знаков не равно числу их размеров"));
    std::vector<qint64> offsets(static_cast<size_t>(count));
    for (qint64& offset : offsets)
        offset = table.u32();
    // Four data totals, one for each possible row padding; the one matching the format's pad is
    // the size of the data that follows.
    qint64 sizes[4];
    for (qint64& size : sizes)
        size = table.u32();
    // Example: a format whose low two bits are 2 pads each row to 4 bytes; scan_unit likewise
    // reads two bits from bit 4.
    const int pad = 1 << (format & PCF_GLYPH_PAD_MASK);
    const int scan_unit = 1 << ((format >> PCF_SCAN_UNIT_SHIFT) & 3);
    const qint64 data_size = sizes[format & PCF_GLYPH_PAD_MASK];
    const uchar* const data = table.take(data_size);
    const bool msb_bit_first = (format & PCF_BIT_MASK) != 0;
    // Bytes of a scan unit are in the byte order, bits in the bit order; where
    // the two differ the unit's bytes are read reversed.
    const bool swap_units = msb_bit_first != ((format & PCF_BYTE_MASK) != 0) && scan_unit > 1;

    glyphs.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Metrics& m = metrics[i];
        PcfGlyph& glyph = glyphs[i];
        glyph.advance = m.width;
        glyph.left_bearing = m.left;
        glyph.ascent = m.ascent;
        glyph.descent = m.descent;
        glyph.ink_width = std::max(0, m.right - m.left);
        const int rows = std::max(0, m.ascent + m.descent);
        // The 256 cap keeps each glyph's pixel vector small and y * ink_width well inside int.
        if (glyph.ink_width > 256 || rows > 256)
            table.fail(QStringLiteral("знак больше 256 точек"));
        // A negative height is cut to zero rows, matching rows above and the empty pixel vector.
        if (glyph.ink_height() < 0)
            glyph.descent = -glyph.ascent;
        // Example: an ink width of 10 needs 2 bytes, rounded up to 4 with a pad of 4.
        const int row_bytes = ((glyph.ink_width + 7) / 8 + pad - 1) / pad * pad;
        // The data block was already taken whole from the table, so only the glyph's last row
        // needs checking against data_size.
        if (offsets[i] < 0 || offsets[i] + qint64(row_bytes) * rows > data_size)
            table.fail(QStringLiteral("изображение знака за концом таблицы"));
        glyph.pixels.assign(static_cast<size_t>(glyph.ink_width * rows), false);
        for (int y = 0; y < rows; ++y) {
            const uchar* const row = data + offsets[i] + qint64(y) * row_bytes;
            for (int x = 0; x < glyph.ink_width; ++x) {
                int byte = x / 8;
                if (swap_units)
                    byte = byte / scan_unit * scan_unit + (scan_unit - 1 - byte % scan_unit);
                // With the top bit first, pixel x of a byte is bit 7 - x % 8; otherwise bit x % 8.
                const int bit = msb_bit_first ? 7 - x % 8 : x % 8;
                glyph.pixels[static_cast<size_t>(y * glyph.ink_width + x)] = (row[byte] >> bit) & 1;
            }
        }
    }
}

}  // namespace

PcfFont PcfFont::from_bytes(const QByteArray& bytes, const QString& name)
{
    const auto fail = [&name](const QString& what) {
        throw FontFileError(QStringLiteral("Шрифт %1 повреждён: %2").arg(name, what).toStdString());
    };
    // The first 8 bytes hold the version word and the table count.
    if (bytes.size() < 8 || qFromLittleEndian<quint32>(bytes.constData()) != PCF_FILE_VERSION)
        fail(QStringLiteral("это не шрифт PCF"));
    const qint64 table_count = qFromLittleEndian<quint32>(bytes.constData() + 4);
    // Each table-of-contents entry is 16 bytes; at most 64 are accepted, and all must lie in the
    // file.
    if (table_count > 64 || 8 + table_count * 16 > bytes.size())
        fail(QStringLiteral("оглавление за концом файла"));
    std::vector<TableEntry> tables;
    for (qint64 i = 0; i < table_count; ++i) {
        const char* const entry = bytes.constData() + 8 + i * 16;
        // An entry holds type, format, size and offset in that order, hence offset read from byte
        // 12 and size from byte 8 to fit TableEntry's field order.
        tables.push_back({qFromLittleEndian<quint32>(entry), qFromLittleEndian<quint32>(entry + 12),
                          qFromLittleEndian<quint32>(entry + 8)});
    }
    // The first entry of a type wins when a file lists it twice.
    const auto table = [&](quint32 type) -> const TableEntry* {
        for (const TableEntry& entry : tables) {
            if (entry.type == type)
                return &entry;
        }
        return nullptr;
    };
    const TableEntry* const metrics_entry = table(PCF_METRICS);
    const TableEntry* const bitmaps_entry = table(PCF_BITMAPS);
    const TableEntry* const encodings_entry = table(PCF_BDF_ENCODINGS);
    // The BDF accelerators table is preferred and the plain one used only when it is absent; both
    // are read the same way.
    const TableEntry* accelerators_entry = table(PCF_BDF_ACCELERATORS);
    if (!accelerators_entry)
        accelerators_entry = table(PCF_ACCELERATORS);
    if (!metrics_entry || !bitmaps_entry || !encodings_entry || !accelerators_entry)
        fail(QStringLiteral("нет таблицы размеров, изображений, кодов или высоты знаков"));

    PcfFont font;
    TableReader metrics_table(bytes, metrics_entry->offset, metrics_entry->size, name);
    const std::vector<Metrics> metrics = read_metrics(metrics_table);
    TableReader bitmaps_table(bytes, bitmaps_entry->offset, bitmaps_entry->size, name);
    read_bitmaps(bitmaps_table, metrics, font.glyphs_);

    TableReader accelerators(bytes, accelerators_entry->offset, accelerators_entry->size, name);
    accelerators.take(8);  // flags: overlap, constant metrics, terminal font, …
    font.ascent_ = accelerators.i32();
    font.descent_ = accelerators.i32();
    // Both must be non-negative, and the font at most 256 rows tall.
    if (font.ascent_ < 0 || font.descent_ < 0 || font.ascent_ + font.descent_ > 256)
        accelerators.fail(QStringLiteral("неверная высота шрифта"));

    TableReader encodings(bytes, encodings_entry->offset, encodings_entry->size, name);
    // The encoding table is a grid of 16-bit glyph indexes, byte1 rows over byte2 columns, read
    // row by row; a range whose first exceeds its last reads no entries.
    const int first_byte2 = encodings.i16();
    const int last_byte2 = encodings.i16();
    const int first_byte1 = encodings.i16();
    const int last_byte1 = encodings.i16();
    encodings.i16();  // the default character: a missing one is left blank instead
    if (first_byte2 < 0 || last_byte2 > 255 || first_byte1 < 0 || last_byte1 > 255)
        encodings.fail(QStringLiteral("неверная таблица кодов"));
    for (int byte1 = first_byte1; byte1 <= last_byte1; ++byte1) {
        for (int byte2 = first_byte2; byte2 <= last_byte2; ++byte2) {
            const quint16 index = encodings.u16();
            if (index == NO_GLYPH)
                continue;
            if (index >= font.glyphs_.size())
                encodings.fail(QStringLiteral("код указывает на несуществующий знак"));
            // Code point = byte1 << 8 | byte2: byte1 0, byte2 65 maps code point 65; no code above
            // 0xFFFF can be reached.
            font.code_points_.emplace(static_cast<char32_t>(byte1 << 8 | byte2), index);
        }
    }
    return font;
}

const PcfGlyph* PcfFont::glyph(char32_t code_point) const
{
    const auto found = code_points_.find(code_point);
    // The pointer stays valid as long as the font it came from lives.
    return found == code_points_.end() ? nullptr : &glyphs_[found->second];
}

}  // namespace core
