#!/usr/bin/python3
"""Reads a workbook with openpyxl (an independent reader) and prints what the tests
compare as JSON: per sheet its cells (value, type, number format, bold, alignment,
wrap), column widths, row heights, page setup and fitting to pages, headers and
footers, print titles and selection and whether its tab is selected, plus the active
sheet."""
import json
import sys

import openpyxl


def header_parts(hf):
    return {
        "left": hf.left.text or "",
        "center": hf.center.text or "",
        "right": hf.right.text or "",
    }


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"active": wb.active.title, "sheets": []}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                styled = c.number_format != "General" or c.font.b or c.alignment.horizontal or c.alignment.wrap_text
                if c.value is None and not styled:
                    continue
                cells[c.coordinate] = {
                    "value": c.value,
                    "type": c.data_type,
                    "format": c.number_format,
                    "bold": bool(c.font.b),
                    "align": c.alignment.horizontal or "",
                    "wrap": bool(c.alignment.wrap_text),
                }
        widths = {k: v.width for k, v in ws.column_dimensions.items() if v.width}
        heights = {str(k): v.height for k, v in ws.row_dimensions.items() if v.height}
        sel = ws.sheet_view.selection[0].sqref if ws.sheet_view.selection else ""
        out["sheets"].append({
            "name": ws.title,
            "cells": cells,
            "widths": widths,
            "heights": heights,
            "orientation": ws.page_setup.orientation or "",
            "fit_to_page": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
            "fit_width": ws.page_setup.fitToWidth if ws.page_setup.fitToWidth is not None else -1,
            "fit_height": ws.page_setup.fitToHeight if ws.page_setup.fitToHeight is not None else -1,
            "header": header_parts(ws.oddHeader),
            "footer": header_parts(ws.oddFooter),
            "print_title_rows": ws.print_title_rows or "",
            "selection": str(sel),
            "tab_selected": bool(ws.sheet_view.tabSelected),
            "max_row": ws.max_row,
        })
    return out


if __name__ == "__main__":
    try:
        print(json.dumps(dump(sys.argv[1]), ensure_ascii=False, sort_keys=True))
    except Exception as e:  # the tests show what went wrong
        print(json.dumps({"error": repr(e)}))
        sys.exit(1)
