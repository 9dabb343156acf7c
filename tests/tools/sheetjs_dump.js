#!/usr/bin/env node
// Reads a workbook with SheetJS (an independent reader that decodes the format's
// "_xHHHH_" escapes) and prints what the tests compare as JSON: the sheet names in
// order, each sheet's cells (value and type), and the workbook's defined names.
'use strict';
const XLSX = require('xlsx');

const path = process.argv[2];
const wb = XLSX.readFile(path, { cellText: false, cellDates: false });
const out = { sheets: [], names: [] };
for (const name of wb.SheetNames) {
  const ws = wb.Sheets[name];
  const cells = {};
  for (const ref of Object.keys(ws)) {
    if (ref[0] === '!') continue;
    cells[ref] = { value: ws[ref].v, type: ws[ref].t };
  }
  out.sheets.push({ name, cells });
}
for (const n of (wb.Workbook && wb.Workbook.Names) || []) {
  out.names.push({ name: n.Name, sheet: n.Sheet === undefined ? -1 : n.Sheet, ref: n.Ref });
}
process.stdout.write(JSON.stringify(out));
