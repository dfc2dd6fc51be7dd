#pragma once
// The readers of the resource lists, on an open device. read_pcb_versions and
// read_list_of_operators (app/utils.h) open the file and hand it here.

#include "core/utils.h"

#include <QIODevice>
#include <QStringList>

// Lines "number<TAB>name<TAB>description"; empty fields are dropped before
// counting, an invalid line (or one holding a NUL byte) is reported and
// skipped, a repeated name takes the later line's values and keeps its first
// place. UTF-8, or UTF-16 with its byte-order mark.
ResourceList read_pcb_versions(QIODevice& file);
// One name per line, empty lines giving empty names; a line holding a NUL
// byte is reported and skipped.
QStringList read_list_of_operators(QIODevice& file);
