#pragma once
// The workbook's failures, one family under FileError so that the programs
// tell them as any file failure, and what reading a workbook may cost
// (XlsxLimits). When each failure is thrown is told in workbook.h.

#include "core/file_errors.h"
#include "services/layer_names.h"

#include <QtGlobal>

namespace services {

// A workbook that cannot be read or written; a file failure like any other.
class XlsxError : public FileError {
public:
    using FileError::FileError;
};

// The file is not a valid XLSX workbook.
class XlsxFormatError : public XlsxError {
public:
    using XlsxError::XlsxError;
};

// The workbook is valid, but more than a report may hold or cost: its active
// sheet is full, or it is larger than the limits below.
class XlsxLimitError : public XlsxError {
public:
    using XlsxError::XlsxError;
};

// Reading or writing was refused: read-only file or folder, or the file is
// held open (locked) by another program.
class XlsxAccessDeniedError : public XlsxError {
public:
    using XlsxError::XlsxError;
};

// What reading a workbook may cost; beyond any of these open() refuses it
// with XlsxLimitError. A monthly report holds a few thousand rows of about
// 50 nodes and 0.5 KB of XML each, far below. At the limits a workbook costs
// about half a gigabyte of memory and some seconds (the tree takes some 200
// bytes a node); without them 200 KB of zip could unpack to gigabytes, and
// Qt's reader spends time growing with the square of the attributes of one
// element and of the namespace declarations in scope.
struct XlsxLimits {
    qint64 file_size = 32 * 1024 * 1024;
    qint64 entries = 10000;                  // zip entries
    qint64 part_size = 16 * 1024 * 1024;     // unpacked, each part read
    qint64 parts_size = 24 * 1024 * 1024;    // unpacked, all parts read together
    qint64 nodes = 1000000;                  // XML elements, attributes, texts, comments, instructions
    int depth = 128;                         // nesting of XML elements
    int attributes = 256;                    // of one element, namespace declarations included
    int namespace_declarations = 256;        // in scope at one element
};

}  // namespace services
