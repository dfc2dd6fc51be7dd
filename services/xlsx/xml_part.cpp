// The workbook's XML parts: checking, parsing and writing them, finding
// elements, reading relationships; see xml_part.h.
#include "services/xlsx/xml_part.h"

#include <QDir>
#include <QTextCodec>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <string>
#include <utility>

namespace services::xlsx_detail {

namespace {

// ---------------------------------------------------------------------------
// Characters and names as XML 1.0 has them.

bool is_xml_char(char32_t c)
{
    // Accepts exactly the XML 1.0 characters: tab, line feed, carriage return and the ranges that
    // leave out the surrogates D800–DFFF, FFFE and FFFF. Code point 0 fails, so the 0 that
    // code_points gives for an unpaired surrogate is always refused.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// A name may not start with a digit, '-' or '.', so "1x" is refused while "_x" and "x" pass.
bool is_name_start_char(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6)
           || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
           || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
           || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
           || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c)
{
    // Name characters add digits, '-', '.', the middle dot U+00B7 and combining marks to the start
    // characters.
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7
           || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Code points of `text`; an unpaired surrogate gives 0, which no check accepts.
std::u32string code_points(QStringView text)
{
    // Reserves one slot per UTF-16 unit; surrogate pairs make the result shorter than that.
    std::u32string points;
    points.reserve(static_cast<size_t>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate followed by a low one becomes one code point (D83D DE00 gives 0x1F600),
        // and the index skips the low unit.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            points.push_back(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            // A lone high or low surrogate becomes 0; every other unit is its own code point.
            points.push_back(QChar::isSurrogate(c) ? 0 : c);
        }
    }
    return points;
}

// The reader lets an unpaired surrogate of a UTF-16 part through; it could not be written back.
bool is_xml_text(QStringView text)
{
    const std::u32string points = code_points(text);
    // True for an empty text.
    return std::all_of(points.begin(), points.end(), is_xml_char);
}

// A processing instruction's target: an XML name without a colon. The reader
// checks it only when data follows the target.
bool is_target_name(QStringView name)
{
    const std::u32string points = code_points(name);
    // An empty target is refused; the first point must be a name start character and the rest name
    // characters, with no colon anywhere, so "xml-stylesheet" passes and "1x" or "a:b" do not.
    return !points.empty() && points[0] != ':' && is_name_start_char(points[0])
           && std::all_of(points.begin() + 1, points.end(), [](char32_t c) { return c != ':' && is_name_char(c); });
}

// ---------------------------------------------------------------------------
// What the reader will meet, checked before it runs.

// How Qt's reader decodes a part before any encoding declaration: UTF-16 and
// UTF-32 by byte order mark or a leading '<', UTF-8 otherwise.
enum class XmlEncoding { utf8, utf16, utf32 };

XmlEncoding sniff_encoding(const QByteArray& xml)
{
    // Fewer than four bytes cannot match the UTF-32 patterns below and are read as UTF-8, even
    // when they begin with a UTF-16 byte order mark.
    if (xml.size() < 4)
        return XmlEncoding::utf8;
    const auto byte = [&xml](int i) { return static_cast<unsigned char>(xml[i]); };
    // The UTF-32 tests run first because FF FE 00 00 would also match the UTF-16 little-endian
    // byte order mark below.
    if ((byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)
        || (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0)
        || (byte(0) == '<' && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
        || (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == '<'))
        return XmlEncoding::utf32;
    // UTF-16: a two-byte byte order mark, or '<' with a zero byte after it (little-endian) or
    // before it (big-endian).
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == '<' && byte(1) == 0)
        || (byte(0) == 0 && byte(1) == '<'))
        return XmlEncoding::utf16;
    return XmlEncoding::utf8;
}

bool starts_with_at(const QString& text, int at, QLatin1String prefix)
{
    // Compares through a view, so no copy of the remaining text is made.
    return QStringView(text).mid(at).startsWith(prefix);
}

// Walks the markup of `text` as the reader will see it and refuses, before the
// reader runs, what would cost it more than the limits allow.
void check_markup(const QString& text, const QString& path, const QString& part, const XlsxLimits& limits)
{
    // declarations holds one entry for the document plus one per open element, so its size minus
    // one is the current depth; each entry is the running count of namespace declarations in
    // scope.
    const int size = text.size();
    std::vector<int> declarations = {0};  // in scope, per open element
    // Returns the index just past `end`, or `size` when `end` never comes, which ends the walk.
    const auto skip_past = [&text, size](int from, QLatin1String end) {
        const int at = text.indexOf(end, from);
        return at < 0 ? size : at + end.size();
    };
    // Jumps from one '<' to the next; text between tags is never examined.
    for (int i = text.indexOf(QLatin1Char('<')); i >= 0 && i < size; i = text.indexOf(QLatin1Char('<'), i)) {
        // Comments, CDATA sections and processing instructions are skipped whole, so a '<' or '='
        // inside them counts for nothing.
        if (starts_with_at(text, i, QLatin1String("<!--"))) {
            i = skip_past(i + 4, QLatin1String("-->"));
        } else if (starts_with_at(text, i, QLatin1String("<![CDATA["))) {
            i = skip_past(i + 9, QLatin1String("]]>"));
        } else if (starts_with_at(text, i, QLatin1String("<?"))) {
            i = skip_past(i + 2, QLatin1String("?>"));
        } else if (starts_with_at(text, i, QLatin1String("<!"))) {
            // Any other "<!" markup, such as a DOCTYPE, is a format error before the reader runs.
            throw_format_error(path, QStringLiteral("часть %1 содержит DTD").arg(part));
        } else if (starts_with_at(text, i, QLatin1String("</"))) {
            // The document entry is never popped, so a stray end tag cannot empty the stack.
            if (declarations.size() > 1)
                declarations.pop_back();
            i = skip_past(i + 2, QLatin1String(">"));
        } else {
            // A start tag: every '=' outside a quoted value is one attribute.
            int attributes = 0;
            int declared = 0;
            // Keeps at most six characters, enough to tell "xmlns" and "xmlns:" apart from other
            // names: "xmlnsfoo" is kept as "xmlnsf" and does not count.
            QString word;  // the name before an '=', as far as "xmlns:" tells
            bool in_word = false;
            bool empty_element = false;
            int j = i + 1;
            // Stops at the first '>' outside a quoted value, or at the end of the text.
            for (; j < size && text[j] != QLatin1Char('>'); ++j) {
                const QChar c = text[j];
                // Ends true only when the last character before '>' is '/': `<c r="A1"/>` is
                // empty, `<a b="x/">` is not, since the closing quote comes last.
                empty_element = c == QLatin1Char('/');
                if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    const int close = text.indexOf(c, j + 1);
                    // A quoted value is jumped over whole; an unclosed quote runs to the end of
                    // the text.
                    j = close < 0 ? size - 1 : close;
                    in_word = false;
                } else if (c == QLatin1Char('=')) {
                    // Each '=' outside quotes is counted as one attribute, and as a namespace
                    // declaration when the word before it is xmlns or starts with xmlns:.
                    ++attributes;
                    if (word == QLatin1String("xmlns") || word.startsWith(QLatin1String("xmlns:")))
                        ++declared;
                    in_word = false;
                } else if (c.isSpace() || c == QLatin1Char('/')) {
                    in_word = false;
                } else {
                    // A new word after a space, quote, '/' or '=' replaces the previous one.
                    if (!in_word)
                        word.clear();
                    in_word = true;
                    if (word.size() < 6)
                        word += c;
                }
            }
            // The attribute count of every start tag, empty or not, is checked.
            if (attributes > limits.attributes)
                throw_limit_error(path,
                                  QStringLiteral("у элемента части %1 больше %2 атрибутов").arg(part).arg(limits.attributes));
            // An empty element opens no scope, so its declarations and its level are not pushed.
            if (!empty_element) {
                // Declarations add up down the tree: a root declaring 3 namespaces and its child
                // declaring 2 give the child a count of 5.
                declarations.push_back(declarations.back() + declared);
                if (declarations.back() > limits.namespace_declarations)
                    throw_limit_error(path, QStringLiteral("в части %1 больше %2 объявлений пространств имен")
                                                .arg(part)
                                                .arg(limits.namespace_declarations));
                // The stack holds one entry more than the depth: with limits.depth 2, root and
                // child give size 3 and pass, a grandchild gives 4 and is refused.
                if (static_cast<int>(declarations.size()) > limits.depth + 1)
                    throw_limit_error(path, QStringLiteral("элементы части %1 вложены глубже %2 уровней")
                                                .arg(part)
                                                .arg(limits.depth));
            }
            // Resumes the search for '<' just past this tag's '>'.
            i = j + 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Writing back.

// Characters are escaped where the reader would otherwise read them back
// differently: a carriage return becomes a line feed, and whitespace in an
// attribute value becomes a space.
void append_escaped(QString& out, const QString& text, bool attribute)
{
    // Escapes one UTF-16 unit at a time; surrogate pairs pass through unchanged.
    for (const QChar c : text) {
        switch (c.unicode()) {
        // '&', '<' and '>' are always escaped, so no "]]>" or markup can appear in written text.
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        // Only values need &quot;, as they are written between double quotes; the apostrophe is
        // never escaped.
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        // A raw carriage return would be read back as a line feed, so it is always written as a
        // reference.
        case '\r':
            out += QLatin1String("&#13;");
            break;
        // In attribute values line feed and tab would be read back as spaces, so only there are
        // they written as references.
        case '\n':
            out += attribute ? QLatin1String("&#10;") : QLatin1String("\n");
            break;
        case '\t':
            out += attribute ? QLatin1String("&#9;") : QLatin1String("\t");
            break;
        default:
            out += c;
            break;
        }
    }
}

bool is_namespace_declaration(const QString& name)
{
    // Matches the default declaration "xmlns" and every prefixed one.
    return name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:"));
}

// Writes `node` as it was read: nothing is added between nodes.
void append_node(QString& out, const QDomNode& node)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement element = node.toElement();
        // tagName is the qualified name as parse_xml made it, prefix included.
        out += QLatin1Char('<') + element.tagName();
        // The tree keeps no attribute order; namespace declarations go first, then by name.
        const QDomNamedNodeMap map = element.attributes();
        std::vector<std::pair<QString, QString>> attributes;
        for (int i = 0; i < map.count(); ++i) {
            const QDomAttr attribute = map.item(i).toAttr();
            attributes.emplace_back(attribute.name(), attribute.value());
        }
        // Sorts by (not a declaration, name), so false comes first: {"r", "xmlns:x", "xmlns"} is
        // written as xmlns, xmlns:x, r.
        std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) {
            return std::make_pair(!is_namespace_declaration(a.first), a.first)
                   < std::make_pair(!is_namespace_declaration(b.first), b.first);
        });
        for (const auto& [name, value] : attributes) {
            out += QLatin1Char(' ') + name + QLatin1String("=\"");
            append_escaped(out, value, true);
            out += QLatin1Char('"');
        }
        // An element without children is written self-closing, so `<a></a>` comes back as `<a/>`,
        // which the reader sees as the same content.
        if (!element.hasChildNodes()) {
            out += QLatin1String("/>");
            break;
        }
        out += QLatin1Char('>');
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            append_node(out, child);
        out += QLatin1String("</") + element.tagName() + QLatin1Char('>');
        break;
    }
    case QDomNode::TextNode:
        append_escaped(out, node.nodeValue(), false);
        break;
    case QDomNode::CDATASectionNode:
        // CDATA and comment values are written between their markers without escaping, as they
        // were read.
        out += QLatin1String("<![CDATA[") + node.nodeValue() + QLatin1String("]]>");
        break;
    case QDomNode::CommentNode:
        out += QLatin1String("<!--") + node.nodeValue() + QLatin1String("-->");
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        // The declaration parse_xml makes is a processing instruction with target "xml", so it is
        // written here as `<?xml ...?>`.
        out += QLatin1String("<?") + instruction.target();
        // No space follows the target when there is no data.
        if (!instruction.data().isEmpty())
            out += QLatin1Char(' ') + instruction.data();
        out += QLatin1String("?>");
        break;
    }
    default:
        break;  // parse_xml makes no other kind of node
    }
}

// ---------------------------------------------------------------------------
// Names.

QString prefix_of(const QDomElement& element)
{
    const QString name = element.tagName();
    const int colon = name.indexOf(QLatin1Char(':'));
    // "x:row" gives "x"; "row" gives an empty prefix.
    return colon < 0 ? QString() : name.left(colon);
}

// The zip entry name that a relationship of `source_part` targets.
QString resolve_target(const QString& source_part, const QString& target)
{
    // Targets are percent-decoded first, so "sheet%201.xml" names the entry "sheet 1.xml".
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    if (decoded.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(decoded.mid(1));
    const QString folder = folder_of(source_part);
    // Otherwise it is relative to the source part's folder: "../media/a.png" from
    // "xl/worksheets/sheet1.xml" gives "xl/media/a.png"; a source without folder resolves the
    // target alone.
    return QDir::cleanPath(folder.isEmpty() ? decoded : folder + QLatin1Char('/') + decoded);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parts read and written.

// Every node made counts against `nodes_left`.
QDomDocument parse_xml(const QByteArray& xml, const QString& path, const QString& part, ReadBudget& budget)
{
    // A package's parts are UTF-8 or UTF-16; so the markup check can read
    // them as the reader will, whatever an encoding declaration says later.
    const XmlEncoding encoding = sniff_encoding(xml);
    // UTF-32 is refused before any decoding or parsing.
    if (encoding == XmlEncoding::utf32)
        throw_format_error(path, QStringLiteral("часть %1 записана в кодировке UTF-32").arg(part));
    // Big-endian when the part starts with the FE FF byte order mark or a zero byte before '<';
    // the value matters only for UTF-16.
    const bool big_endian = xml.startsWith("\xfe\xff") || xml.startsWith(QByteArray("\0<", 2));
    const int mib = encoding == XmlEncoding::utf8 ? 106 : big_endian ? 1013 : 1014;  // UTF-8, UTF-16BE, UTF-16LE
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    // The decoded text serves only the markup check; the reader below decodes the raw bytes
    // itself.
    check_markup(QTextCodec::codecForMib(mib)->toUnicode(xml.constData(), xml.size(), &state), path, part,
                 budget.limits);

    QDomDocument document;
    QXmlStreamReader reader(xml);
    int depth = 0;
    const auto count = [&](qint64 nodes) {
        // The budget is shared by every part read, so the node limit applies to the workbook as a
        // whole.
        budget.nodes_left -= nodes;
        if (budget.nodes_left < 0)
            throw_limit_error(path, QStringLiteral("в частях книги больше %1 узлов XML").arg(budget.limits.nodes));
    };
    const auto refuse = [&](const QString& what) {
        // The format error names the part and the reader's line and column.
        throw_format_error(path, QStringLiteral("часть %1 не является правильным XML (строка %2, столбец %3: %4)")
                                     .arg(part)
                                     .arg(reader.lineNumber())
                                     .arg(reader.columnNumber())
                                     .arg(what));
    };
    // Refuses a text holding characters XML 1.0 cannot hold, such as an unpaired surrogate, and
    // otherwise returns it as a string.
    const auto checked = [&](QStringView text) {
        if (!is_xml_text(text))
            refuse(QStringLiteral("недопустимый символ"));
        return text.toString();
    };
    // A null `current` stands for the document, whose handle becomes valid
    // only when it makes its first node: `node` is made before the handle is taken.
    QDomNode current;
    const auto append = [&document, &current](const QDomNode& node) {
        (current.isNull() ? QDomNode(document) : current).appendChild(node);
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument: {
            // A declared encoding must name the sniffed one, case ignored: "ISO-8859-1" in a part
            // sniffed as UTF-8 is refused; a part without a declaration is accepted.
            const QString declared = reader.documentEncoding().toString();
            if (!declared.isEmpty()
                && declared.compare(encoding == XmlEncoding::utf16 ? QLatin1String("UTF-16") : QLatin1String("UTF-8"),
                                    Qt::CaseInsensitive)
                       != 0)
                refuse(QStringLiteral("кодировка %1 (в книге допустимы UTF-8 и UTF-16)").arg(declared));
            // Without a declaration in the part none is written back.
            if (reader.documentVersion().isEmpty())
                break;
            // The declaration is rebuilt with encoding UTF-8, as serialize_xml always writes UTF-8
            // whatever the part was read in; standalone is kept only when it is yes.
            QString declaration = QStringLiteral("version=\"%1\" encoding=\"UTF-8\"").arg(reader.documentVersion());
            if (reader.isStandaloneDocument())
                declaration += QStringLiteral(" standalone=\"yes\"");
            append(document.createProcessingInstruction(QStringLiteral("xml"), declaration));
            break;
        }
        case QXmlStreamReader::StartElement: {
            // Depth is checked again as the reader sees it; check_markup has already counted it
            // from the decoded text.
            if (++depth > budget.limits.depth)
                throw_limit_error(path, QStringLiteral("элементы части %1 вложены глубже %2 уровней")
                                            .arg(part)
                                            .arg(budget.limits.depth));
            // An element costs one node plus one per namespace declaration and attribute: `<c
            // r="A1" s="2">` costs 3.
            count(1 + reader.namespaceDeclarations().size() + reader.attributes().size());
            QDomElement element = document.createElement(reader.qualifiedName().toString());
            // Elements are made without namespaces, so declarations are kept as plain xmlns
            // attributes; attribute_in_namespace resolves prefixes from them.
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                const QString name = declaration.prefix().isEmpty()
                                         ? QStringLiteral("xmlns")
                                         : QStringLiteral("xmlns:") + declaration.prefix().toString();
                element.setAttribute(name, checked(declaration.namespaceUri()));
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.setAttribute(attribute.qualifiedName().toString(), checked(attribute.value()));
            // The element is attached to the current parent and then becomes the parent of what
            // follows.
            append(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            // Leaving the root element makes the document the current node, so text after it is
            // dropped.
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            // Whitespace outside the root element is not content.
            if (!current.isNull() && !current.isDocument()) {
                count(1);
                const QString text = checked(reader.text());
                // CDATA stays a CDATA section, so it is written back as one.
                append(reader.isCDATA() ? QDomNode(document.createCDATASection(text))
                                        : QDomNode(document.createTextNode(text)));
            }
            break;
        case QXmlStreamReader::Comment:
            // Comments are kept wherever they are, outside the root element too.
            count(1);
            append(document.createComment(checked(reader.text())));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            count(1);
            // The target is checked here because the reader checks it only when data follows.
            if (!is_target_name(reader.processingInstructionTarget()))
                refuse(QStringLiteral("цель инструкции обработки «%1» не является именем XML")
                           .arg(reader.processingInstructionTarget().toString()));
            append(document.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                        checked(reader.processingInstructionData())));
            break;
        case QXmlStreamReader::DTD:
            throw_format_error(path, QStringLiteral("часть %1 содержит DTD").arg(part));
        case QXmlStreamReader::EntityReference:
            // An entity reference the reader could not resolve is refused.
            refuse(QStringLiteral("ссылка на необъявленную сущность %1").arg(reader.name().toString()));
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            break;
        }
    }
    // Malformed XML stops the reader; its message goes into the format error.
    if (reader.hasError())
        refuse(reader.errorString());
    // A part with only a declaration, comments or instructions has no root and is refused.
    if (document.documentElement().isNull())
        throw_format_error(path, QStringLiteral("часть %1 пуста").arg(part));
    return document;
}

QDomDocument parse_part(ZipReader& zip, const QString& name)
{
    // Reads the entry and parses it against the zip's shared budget, naming the zip's path in
    // errors.
    return parse_xml(zip.read(name), zip.path(), name, zip.budget());
}

QByteArray serialize_xml(const QDomDocument& document)
{
    QString out;
    // Writes the document's children in order (declaration, comments, instructions, root) with
    // nothing between them.
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
        append_node(out, node);
    return out.toUtf8();
}

// XML 1.0 cannot hold most control characters, U+FFFE, U+FFFF or an unpaired surrogate.
QString xml_safe(const QString& text)
{
    // Reserves for the input length; dropped characters only make the result shorter.
    QString safe;
    safe.reserve(text.size());
    for (const char32_t c : code_points(text)) {
        // Each accepted code point is appended; others are dropped, so "a\x01b" gives "ab" and an
        // unpaired surrogate, mapped to 0, disappears.
        if (is_xml_char(c))
            safe.append(QString::fromUcs4(&c, 1));
    }
    return safe;
}

// ---------------------------------------------------------------------------
// Elements by local name.

QString local_name(const QDomElement& element)
{
    const QString name = element.tagName();
    // Without a colon indexOf gives -1 and the whole name is kept: "x:row" and "row" both give
    // "row".
    return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

std::vector<QDomElement> child_elements(const QDomNode& parent, const QString& local)
{
    std::vector<QDomElement> found;
    // Only direct children are searched, matching by local name whatever their prefix.
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (local_name(child) == local)
            found.push_back(child);
    }
    return found;
}

QDomElement first_child(const QDomNode& parent, const QString& local)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (local_name(child) == local)
            return child;
    }
    // A null element when no child matches.
    return {};
}

// A new element in the namespace prefix that `kin` uses.
QDomElement new_element(QDomDocument& document, const QDomElement& kin, const QString& local)
{
    const QString prefix = prefix_of(kin);
    // Uses the kin's prefix so the new element falls in the same namespace, as long as that prefix
    // stays declared in scope: kin "x:row" gives "x:c".
    return document.createElement(prefix.isEmpty() ? local : prefix + QLatin1Char(':') + local);
}

// Qt puts a node given no reference node first; here it goes last then.
void insert_before_or_append(QDomNode parent, const QDomNode& node, const QDomNode& before)
{
    // A null `before` appends at the end instead of inserting first.
    if (before.isNull())
        parent.appendChild(node);
    else
        parent.insertBefore(node, before);
}

// Value of the attribute `local` in one of `namespaces`, prefixes resolved by
// the declarations on the element and its ancestors.
QString attribute_in_namespace(const QDomElement& element, const QStringList& namespaces, const QString& local)
{
    const QDomNamedNodeMap attributes = element.attributes();
    // Only prefixed attributes are examined; an unprefixed attribute belongs to no namespace.
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        const QString name = attribute.name();
        const int colon = name.indexOf(QLatin1Char(':'));
        if (colon < 0 || name.mid(colon + 1) != local)
            continue;
        const QString declaration = QStringLiteral("xmlns:") + name.left(colon);
        // Walks from the element up to the document node; the nearest declaration of the prefix
        // decides, and if it names another namespace this attribute is skipped.
        for (QDomNode node = element; node.isElement(); node = node.parentNode()) {
            const QDomElement scope = node.toElement();
            if (scope.hasAttribute(declaration)) {
                if (namespaces.contains(scope.attribute(declaration)))
                    return attribute.value();
                break;
            }
        }
    }
    // An empty string when no attribute matches, which cannot be told from an empty value.
    return {};
}

void require_root(const QDomDocument& document, const QString& local, const QString& path, const QString& part)
{
    // Only the local name of the root is compared; any prefix is accepted.
    if (local_name(document.documentElement()) != local)
        throw_format_error(path, QStringLiteral("корневой элемент части %1 не %2").arg(part, local));
}

// ---------------------------------------------------------------------------
// Package relationships.

QString rels_part_for(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; an empty part name gives
    // "_rels/.rels", the package's own relationships.
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString folder_of(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    // "xl/workbook.xml" gives "xl"; a name without a slash gives an empty folder.
    return slash < 0 ? QString() : part.left(slash);
}

std::vector<Relationship> read_relationships(const QDomDocument& rels, const QString& source_part)
{
    std::vector<Relationship> found;
    // Only direct Relationship children of the root are read.
    for (const QDomElement& element : child_elements(rels.documentElement(), QStringLiteral("Relationship"))) {
        // External targets point outside the package and are not zip entries, so they are left
        // out.
        if (element.attribute(QStringLiteral("TargetMode")).compare(QStringLiteral("External"), Qt::CaseInsensitive)
            == 0)
            continue;
        // Attributes are read unprefixed; a missing one gives an empty string, and the target is
        // resolved to a zip entry name.
        found.push_back({element.attribute(QStringLiteral("Id")), element.attribute(QStringLiteral("Type")),
                         resolve_target(source_part, element.attribute(QStringLiteral("Target")))});
    }
    return found;
}

// The first relationship whose type ends with "/" + `kind` (transitional and strict namespaces alike).
std::optional<Relationship> find_relationship_of_kind(const std::vector<Relationship>& rels, const QString& kind)
{
    // Matching "/" + kind keeps "styles" from matching a type ending in "xstyles"; the first match
    // in document order wins.
    const QString suffix = QLatin1Char('/') + kind;
    for (const Relationship& rel : rels) {
        if (rel.type.endsWith(suffix))
            return rel;
    }
    return std::nullopt;
}

}  // namespace services::xlsx_detail
