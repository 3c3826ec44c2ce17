#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a CSV file with Python's csv module (the 'excel' dialect) and prints each record on a line
of its own: the fields hex-encoded as the file's bytes, joined by commas."""
import csv
import sys

with open(sys.argv[1], newline="", encoding="utf-8", errors="surrogateescape") as source:
    for record in csv.reader(source):
        print(",".join(field.encode("utf-8", "surrogateescape").hex() for field in record))
