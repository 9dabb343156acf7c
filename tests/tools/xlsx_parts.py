#!/usr/bin/python3
"""Prints the parts of an .xlsx file (a zip archive) as JSON, name -> text, so a test can
compare two workbooks part by part, whatever the compression and the archive's stamps."""
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({n: z.read(n).decode("utf-8") for n in z.namelist()}))
