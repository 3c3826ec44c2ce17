#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Loads a digest list written by `morvell-cli --write-list json` into a PostgreSQL table, to match
lists too large for one machine with SQL (docs/scale.md has the query).

    scripts/load-list-postgres.py [--replace] [--psql PROGRAM] LIST TABLE [PSQL-OPTION...]

LIST is the JSON list ("-": standard input); TABLE is made for it, one row per file:

    TABLE (number bigint PRIMARY KEY, name bytea, size bigint, digest text)

the file's number in the folder's listing, its name relative to the folder as its exact bytes
(from "nameHex" where the list has one, so any byte a Linux name may hold comes through), its size
and its digest in upper-case hex. The list's folder and algorithm go into the table morvell_lists
(list_table, folder, algorithm, files), made on first use, so that lists of two algorithms are
never matched. The rest of the command line goes to psql (`-d photos -h db.example`), and so do
libpq's PGHOST, PGDATABASE, ...

The list is read a file at a time and sent with COPY as it is read, so a list of millions of
files is never held whole. It all happens in one transaction: a list cut short or wrong anywhere
leaves no table and no morvell_lists row behind. An existing TABLE is an error unless --replace
is given. Exit status: 0 loaded, 1 not loaded (the reason on standard error).
"""

import argparse
import io
import json
import re
import subprocess
import sys

# Hex digits of each algorithm's digest, as morvell-cli names them.
DIGEST_LENGTHS = {"MD5": 32, "MD2": 32, "MD4": 32, "SHA1": 40, "SHA256": 64, "SHA384": 96,
                  "SHA512": 128}

HEX = re.compile(r"(?:[0-9A-Fa-f]{2})*")
SPACE = re.compile(r"[ \t\n\r]*")
PIECE = 1 << 20  # characters read at a time
BATCH = 8192  # COPY lines sent at once
DECODER = json.JSONDecoder()

# Made outside the load's transaction, under a lock, so that two lists loaded at once into a new
# database do not both try to make it.
START = r"""SET client_min_messages = warning;
SELECT pg_advisory_lock(hashtext('morvell_lists')) \g /dev/null
CREATE TABLE IF NOT EXISTS morvell_lists (
    list_table text PRIMARY KEY,
    folder bytea NOT NULL,
    algorithm text NOT NULL,
    files bigint NOT NULL
);
SELECT pg_advisory_unlock(hashtext('morvell_lists')) \g /dev/null
BEGIN;
"""
REPLACE = """DROP TABLE IF EXISTS :"list_table";
"""
TABLE = """CREATE TABLE :"list_table" (
    number bigint PRIMARY KEY,
    name bytea NOT NULL,
    size bigint NOT NULL,
    digest text NOT NULL
);
COPY :"list_table" (number, name, size, digest) FROM STDIN;
"""
END = r"""\.
INSERT INTO morvell_lists
SELECT :'list_table', decode(:'folder_hex', 'hex'), :'algorithm', count(*) FROM :"list_table"
ON CONFLICT (list_table) DO UPDATE
    SET folder = EXCLUDED.folder, algorithm = EXCLUDED.algorithm, files = EXCLUDED.files;
ANALYZE :"list_table";
COMMIT;
"""
# After a fault in the list: the rows sent so far end the COPY, and nothing is kept.
ABANDON = "\\.\nROLLBACK;\n"


class ListError(Exception):
    pass


class JsonStream:
    """One JSON document read a value at a time, so that the "files" array can be taken one file
    object after another."""

    def __init__(self, source):
        self._source = source
        self._text = ""
        self._at = 0

    def _more(self):
        # At least as much again as is left unread, so that a long value is not parsed over and
        # over as it grows piece by piece.
        left = len(self._text) - self._at
        try:
            piece = self._source.read(max(PIECE, left))
        except UnicodeDecodeError as error:
            raise ListError(f"not UTF-8 text: {error.reason}") from None
        if not piece:
            return False
        self._text = self._text[self._at:] + piece
        self._at = 0
        return True

    def peek(self):
        """The next character that is not white space, "" at the end."""
        while True:
            self._at = SPACE.match(self._text, self._at).end()
            if self._at < len(self._text) or not self._more():
                return self._text[self._at:self._at + 1]

    def take(self, char, where):
        if self.peek() != char:
            raise ListError(f"{where}: not valid JSON (a {char!r} expected)")
        self._at += 1

    def value(self, where):
        self.peek()
        while True:
            try:
                value, end = DECODER.raw_decode(self._text, self._at)
            except json.JSONDecodeError as error:
                if self._more():
                    continue
                raise ListError(f"{where}: not valid JSON ({error.msg})") from None
            # A number that ends where the text read so far ends may go on in the next piece.
            if end == len(self._text) and self._more():
                continue
            self._at = end
            return value


def read_list(stream):
    """Yields the list's members before "files" as one dict, then each file object in turn."""
    stream.take("{", "JSON")
    header = {}
    files_seen = False
    if stream.peek() == "}":
        stream.take("}", "JSON")
    else:
        while True:
            key = stream.value("JSON")
            if not isinstance(key, str):
                raise ListError("JSON: not an object")
            stream.take(":", "JSON")
            if key == "files" and not files_seen:
                files_seen = True
                yield header
                yield from read_files(stream)
            elif key in header or key == "files":
                raise ListError(f'JSON: "{key}" given twice')
            elif files_seen:
                stream.value("JSON")  # a member after the files says nothing about them
            else:
                header[key] = stream.value("JSON")
            if stream.peek() != ",":
                break
            stream.take(",", "JSON")
        stream.take("}", "JSON")
    if stream.peek() != "":
        raise ListError("JSON: more after the list")
    if not files_seen:
        raise ListError('JSON: no "files" array')


def read_files(stream):
    stream.take("[", 'JSON "files"')
    if stream.peek() == "]":
        stream.take("]", 'JSON "files"')
        return
    index = 0
    while True:
        yield stream.value(f"JSON files[{index}]")
        if stream.peek() != ",":
            break
        stream.take(",", f"JSON files[{index}]")
        index += 1
    stream.take("]", 'JSON "files"')


def name_bytes(record, key, where):
    """A name as the list's writer had it: the bytes of "<key>Hex", else the UTF-8 of "<key>"."""
    hex_text = record.get(key + "Hex")
    if hex_text is not None:
        if not isinstance(hex_text, str) or not HEX.fullmatch(hex_text):
            raise ListError(f'{where}: "{key}Hex" is not hex of bytes')
        name = bytes.fromhex(hex_text)
    else:
        text = record.get(key)
        if text is None:
            return None
        if not isinstance(text, str):
            raise ListError(f'{where}: "{key}" is not a string')
        try:
            name = text.encode("utf-8")
        except UnicodeEncodeError:
            raise ListError(f'{where}: "{key}" holds a lone surrogate, no name\'s bytes') from None
    if b"\0" in name:
        raise ListError(f"{where}: a NUL byte in the {key}")
    return name


def whole_number(record, key, where, least):
    value = record.get(key)
    # bool is an int in Python, not in JSON.
    if not isinstance(value, int) or isinstance(value, bool) or not least <= value < 1 << 63:
        raise ListError(f'{where}: "{key}" is not a whole number of at least {least}')
    return value


def copy_row(record, where, digest_length, previous_number):
    """The COPY text line of one file: nothing in it but digits, hex and tabs."""
    if not isinstance(record, dict):
        raise ListError(f"{where}: not an object")
    name = name_bytes(record, "name", where)
    if not name:
        raise ListError(f"{where}: no file name")
    number = whole_number(record, "number", where, 1)
    # The listing's order is the order of the rows; the query takes the first file of a digest
    # by its number.
    if number <= previous_number:
        raise ListError(f"{where}: numbers out of the listing's order ({number} after "
                        f"{previous_number})")
    size = whole_number(record, "size", where, 0)
    digest = record.get("digest")
    if not isinstance(digest, str) or not HEX.fullmatch(digest) or len(digest) != digest_length:
        raise ListError(f'{where}: "digest" is not {digest_length} hex digits')
    # "\\x" is COPY's escape of bytea's "\x": hex of the bytes.
    line = f"{number}\t\\\\x{name.hex()}\t{size}\t{digest.upper()}\n"
    return number, line


def algorithm_of(header):
    algorithm = header.get("algorithm")
    if algorithm not in DIGEST_LENGTHS:
        raise ListError(f"JSON: no known \"algorithm\" ({algorithm!r}; one of "
                        f"{', '.join(DIGEST_LENGTHS)})")
    return algorithm


def load(source, table, arguments):
    """Sends the list to psql; returns psql's exit status and the number of files."""
    items = read_list(JsonStream(source))
    try:
        header = next(items)
    except StopIteration:
        raise ListError('JSON: no "files" array') from None
    algorithm = algorithm_of(header)
    folder = name_bytes(header, "folder", "JSON") or b""
    command = [arguments.psql, "-X", "-q", "-v", "ON_ERROR_STOP=1",
               "-v", f"list_table={table}", "-v", f"algorithm={algorithm}",
               "-v", f"folder_hex={folder.hex()}", *arguments.psql_options]
    try:
        psql = subprocess.Popen(command, stdin=subprocess.PIPE)
    except OSError as error:
        raise ListError(f"cannot run {arguments.psql}: {error.strerror}") from None
    sink = psql.stdin
    files = 0
    fault = None
    try:
        sink.write((START + (REPLACE if arguments.replace else "") + TABLE).encode())
        number = 0
        lines = []
        try:
            for files, record in enumerate(items, start=1):
                number, line = copy_row(record, f"JSON files[{files - 1}]",
                                        DIGEST_LENGTHS[algorithm], number)
                lines.append(line)
                if len(lines) == BATCH:
                    sink.write("".join(lines).encode("ascii"))
                    lines.clear()
        except ListError as error:
            fault = error
            lines.append(ABANDON)
        else:
            lines.append(END)
        sink.write("".join(lines).encode("ascii"))
        sink.close()
    except BrokenPipeError:
        # psql stopped at an error of its own, which it has reported; what is left unsent goes.
        try:
            sink.close()
        except BrokenPipeError:
            pass
    status = psql.wait()
    if fault:
        raise fault
    return status, files


def main():
    parser = argparse.ArgumentParser(
        description="Loads a digest list written by `morvell-cli --write-list json` into a "
                    "PostgreSQL table (number, name bytea, size, digest).")
    parser.add_argument("--replace", action="store_true",
                        help="drop TABLE first if it exists")
    parser.add_argument("--psql", default="psql", metavar="PROGRAM",
                        help="the psql to run (default: psql)")
    parser.add_argument("list", metavar="LIST", help='the JSON list ("-": standard input)')
    parser.add_argument("table", metavar="TABLE", help="the table to make")
    parser.add_argument("psql_options", nargs=argparse.REMAINDER, metavar="PSQL-OPTION",
                        help="passed to psql: how to reach the database")
    arguments = parser.parse_args()
    try:
        if arguments.list == "-":
            source = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="strict")
        else:
            source = open(arguments.list, encoding="utf-8", errors="strict")
        with source:
            status, files = load(source, arguments.table, arguments)
    except OSError as error:
        sys.exit(f"load-list-postgres: {arguments.list}: {error.strerror}; nothing loaded")
    except ListError as error:
        sys.exit(f"load-list-postgres: {arguments.list}: {error}; nothing loaded")
    if status != 0:
        sys.exit(f"load-list-postgres: psql failed (status {status}); nothing loaded")
    print(f"{arguments.table}: {files} file(s) loaded")


if __name__ == "__main__":
    main()
