#pragma once
// The readers of the resource lists, on an open device. read_pcb_versions and
// read_list_of_operators (app/utils.h) open the file and hand it here.

#include "app/utils.h"

#include <QIODevice>
#include <QStringList>

// Lines "number<TAB>name<TAB>description"; empty fields are dropped before
// counting, an invalid line is reported and skipped, a repeated name takes the
// later line's values and keeps its first place.
ResourceList read_pcb_versions(QIODevice& file);
// One name per line, empty lines giving empty names.
QStringList read_list_of_operators(QIODevice& file);
