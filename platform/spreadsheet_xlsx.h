// Writing an in-memory workbook (spreadsheet_sheet.h) as an Office Open XML
// workbook (.xlsx) with libxlsxwriter.
//
// The file holds the one worksheet under its name, every written cell (see
// TWorksheetModel::ForEachCell) with its value and format, the column widths,
// the selection, the page orientation and the centre header. Numbers that are
// not formatted as text are written as numbers, everything else as text.
// Colours 0x00BBGGRR become the file's RRGGBB. Border weights map to the
// file's line styles: kXlHairline "hair", kXlThin "thin", kXlMedium "medium",
// kXlThick "thick". Thread-safe for distinct files.
#pragma once

#include <string>

#include "platform/spreadsheet_sheet.h"

namespace platform {

// Writes `book` to the file `path` (CP932), replacing any file there; the
// directory must exist and is also where the writer keeps its temporary files.
// Throws EOleError when the file cannot be written or a value cannot be
// stored (a text longer than 32,767 characters, for one).
void WriteXlsx(const TWorkbookModel& book, const std::string& path);

}  // namespace platform
