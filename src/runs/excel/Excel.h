#pragma once
// The spreadsheet engine: an object model with the members the workbook report uses,
// kept in memory and written as .xlsx files.
#include "runs/excel/Application.h"
#include "runs/excel/CellText.h"
#include "runs/excel/Range.h"
#include "runs/excel/Types.h"
#include "runs/excel/Workbook.h"
#include "runs/excel/Worksheet.h"
