#!/usr/bin/python3
"""Independent reader and maker of XLSX workbooks for the report tests (openpyxl).

  xlsx_check.py dump PATH        -> JSON: sheets, active sheet, cells with types
                                    and number formats, column widths, defined
                                    names, merged ranges, bold cells, stored
                                    dimensions, number of cell formats
  xlsx_check.py entries PATH     -> JSON: zip entry name -> sha256 of its content
  xlsx_check.py make KIND PATH   -> writes a template; KIND: header, two_sheets
  xlsx_check.py resave PATH      -> reads and saves the workbook: the same
                                    cells as another program writes them
"""
import datetime
import hashlib
import json
import re
import sys
import zipfile

import openpyxl
from openpyxl.styles import Font
from openpyxl.workbook.defined_name import DefinedName

HEADER = ["Дата", "Тип", "Плата", "Серийный номер", "Прошивка", "Ток дежурный", "Ток пожар", "Оператор"]


def cell_entry(cell):
    value = cell.value
    if isinstance(value, datetime.datetime):
        kind, value = "datetime", value.isoformat()
    elif isinstance(value, bool):
        kind = "bool"
    elif isinstance(value, int):
        kind = "int"
    elif isinstance(value, float):
        kind = "float"
    elif isinstance(value, str):
        kind = "str"
    else:
        kind = type(value).__name__
    return {"type": kind, "value": value, "format": cell.number_format}


def dump(path):
    book = openpyxl.load_workbook(path)
    result = {
        "sheets": book.sheetnames,
        "active": book.active.title,
        "cells": {},
        "widths": {},
        "bold": {},
        "merged": {},
        "defined_names": {d.name: d.attr_text for d in book.defined_names.definedName},
    }
    for sheet in book.worksheets:
        cells = {}
        bold = []
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    cells[cell.coordinate] = cell_entry(cell)
                if cell.font is not None and cell.font.b:
                    bold.append(cell.coordinate)
        result["cells"][sheet.title] = cells
        result["bold"][sheet.title] = bold
        result["widths"][sheet.title] = {
            key: dim.width for key, dim in sheet.column_dimensions.items() if dim.customWidth
        }
        result["merged"][sheet.title] = [str(r) for r in sheet.merged_cells.ranges]

    # The stored <dimension> as a reader that trusts it sees it.
    read_only = openpyxl.load_workbook(path, read_only=True)
    result["dimension"] = {s.title: s.calculate_dimension() for s in read_only.worksheets}
    read_only.close()

    with zipfile.ZipFile(path) as archive:
        styles = archive.read("xl/styles.xml").decode("utf-8")
    cell_xfs = re.search(r"<(?:\w+:)?cellXfs\b[^>]*>(.*?)</(?:\w+:)?cellXfs>", styles, re.S)
    result["cell_xfs"] = len(re.findall(r"<(?:\w+:)?xf\b", cell_xfs.group(1))) if cell_xfs else 0
    return result


def entries(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            raise SystemExit("bad CRC in " + bad)
        return {name: hashlib.sha256(archive.read(name)).hexdigest() for name in archive.namelist()}


def make(kind, path):
    book = openpyxl.Workbook()
    if kind == "header":
        sheet = book.active
        sheet.title = "Отчет"
        sheet.append(HEADER)
        for cell in sheet[1]:
            cell.font = Font(bold=True)
        sheet.column_dimensions["A"].width = 21.5
        sheet.column_dimensions["H"].width = 30
    elif kind == "two_sheets":
        # The report sheet is the second one and is the active one.
        summary = book.active
        summary.title = "Сводка"
        summary["A1"] = "Итоги"
        summary["B2"] = 42
        summary.merge_cells("A1:C1")
        summary.column_dimensions["B"].width = 17
        data = book.create_sheet("Данные")
        data.append(HEADER)
        for cell in data[1]:
            cell.font = Font(bold=True)
        data.column_dimensions["B"].width = 25
        data.freeze_panes = "A2"
        book.defined_names.append(DefinedName("Заголовок", attr_text="'Данные'!$A$1:$H$1"))
        book.active = 1
        summary.sheet_view.tabSelected = False
    else:
        raise SystemExit("unknown template kind " + kind)
    book.save(path)


def main(argv):
    if len(argv) >= 3 and argv[1] == "dump":
        print(json.dumps(dump(argv[2]), ensure_ascii=False))
    elif len(argv) >= 3 and argv[1] == "entries":
        print(json.dumps(entries(argv[2])))
    elif len(argv) >= 4 and argv[1] == "make":
        make(argv[2], argv[3])
    elif len(argv) >= 3 and argv[1] == "resave":
        openpyxl.load_workbook(argv[2]).save(argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
