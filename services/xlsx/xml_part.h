#pragma once
// The workbook's XML parts, for the files of xlsx/ only: a part parsed within
// the limits (what would cost Qt's reader too much is refused before it runs,
// and what it lets through that could not be written back after), written back
// as it came, the helpers that find elements by local name, and the parts'
// relationships.
//
// Parts are parsed without namespace processing in the tree (elements keep
// their qualified names and namespace declarations stay attributes), so that
// they are written back as they came; elements are matched by local name.

#include "services/xlsx/package.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace services::xlsx_detail {

// The part `part` of the file `path` parsed from `xml`; every node made counts against `budget`.
QDomDocument parse_xml(const QByteArray& xml, const QString& path, const QString& part, ReadBudget& budget);
// The part `name` of `zip`, parsed; every part read counts against the limits.
QDomDocument parse_part(ZipReader& zip, const QString& name);
// The document as it was read: nothing is added between nodes; only attribute
// order, character escapes and the XML declaration may differ.
QByteArray serialize_xml(const QDomDocument& document);

// XML 1.0 cannot hold most control characters, U+FFFE, U+FFFF or an unpaired surrogate.
QString xml_safe(const QString& text);

// ---------------------------------------------------------------------------
// Elements by local name.

QString local_name(const QDomElement& element);
std::vector<QDomElement> child_elements(const QDomNode& parent, const QString& local);
QDomElement first_child(const QDomNode& parent, const QString& local);
// A new element in the namespace prefix that `kin` uses.
QDomElement new_element(QDomDocument& document, const QDomElement& kin, const QString& local);
// Qt puts a node given no reference node first; here it goes last then.
void insert_before_or_append(QDomNode parent, const QDomNode& node, const QDomNode& before);
// Value of the attribute `local` in one of `namespaces`, prefixes resolved by
// the declarations on the element and its ancestors.
QString attribute_in_namespace(const QDomElement& element, const QStringList& namespaces, const QString& local);
// Throws XlsxFormatError when the root element of `part` is not `local`.
void require_root(const QDomDocument& document, const QString& local, const QString& path, const QString& part);

// ---------------------------------------------------------------------------
// Package relationships.

struct Relationship {
    QString id;
    QString type;
    QString target_part;  // zip entry name of an internal target
};

// The relationships part of `part`.
QString rels_part_for(const QString& part);
// The folder holding `part`; empty at the top of the package.
QString folder_of(const QString& part);
// The internal relationships of `source_part` (empty for the package's own) in `rels`.
std::vector<Relationship> read_relationships(const QDomDocument& rels, const QString& source_part);
// The first relationship whose type ends with "/" + `kind` (transitional and strict namespaces alike).
std::optional<Relationship> find_relationship_of_kind(const std::vector<Relationship>& rels, const QString& kind);

}  // namespace services::xlsx_detail
