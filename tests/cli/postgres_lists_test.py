#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Digest lists matched in PostgreSQL as docs/scale.md says: lists written by morvell-cli, loaded by
scripts/load-list-postgres.py and matched by the SQL of docs/scale.md, give morvell-cli's own rows
for the same two lists, names byte for byte; a list the loader cannot take leaves nothing behind.

Runs a cluster of its own in a temporary folder (as nobody when run as root), reached only through
a Unix socket in that folder, and stops and removes it whatever happens. Exit status 77 (a CTest
skip) where PostgreSQL's programs are not installed.

    postgres_lists_test.py --cli build/bin/morvell-cli --loader scripts/load-list-postgres.py
                           --doc docs/scale.md [unittest options]
"""

import argparse
import csv
import ctypes
import glob
import hashlib
import io
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
SERVER_PROGRAMS = ("initdb", "postgres", "pg_isready", "psql")
PORT = "5432"  # only names the socket file, inside the cluster's own folder

# Names with every byte that trips a quoting, escaping or encoding: quotes, commas, tabs, line
# breaks, a carriage return, spaces, a backslash, COPY's own "\N" and "\x", a "|", bytes that are
# not UTF-8, Chinese and Latin-1 letters in UTF-8. Some content is in both folders (once, twice),
# some twice in the original (only the first row of a digest takes its copies), some only in one
# folder, some in no file at all (empty files have no row).
ORIGINAL = [
    (b'q"uote,comma.txt', b"shared A"),
    (b"tab\there", b"shared B"),
    (b"new\nline", b"only in the original"),
    (b"bad\xff\xfe", b"shared A"),
    (b" lead and trail ", b"shared D"),
    (b"empty", b""),
    (b"\\N", b"shared E"),
    (b"sub/back\\slash", b"shared E"),
    (b"sub/\xe6\x97\xa5\xe6\x9c\xac \xc3\xbc", b"shared F"),
    (b"sub/cr\rname", b"also only in the original"),
    (b"sub/\\x41", b"copied twice"),
    (b"sub/deeper/it's;here", b"shared B"),
]
COMPARISON = [
    (b'copy,of "A"', b"shared A"),
    (b"x\xc3(", b"shared A"),
    (b"tab\there", b"shared B"),
    (b"d\ne\tf", b"shared D"),
    (b"empty too", b""),
    (b"F|pipe", b"shared F"),
    (b"extra", b"only in the comparison"),
    (b"dir with space/e\\", b"shared E"),
    (b'dir with space/"h"', b"copied twice"),
    (b"h2\x80", b"copied twice"),
]


def server_programs():
    """The folder of PostgreSQL's server programs: MORVELL_POSTGRES_BIN, else the newest
    /usr/lib/postgresql/<version>/bin that has them all (Debian's layout)."""
    given = os.environ.get("MORVELL_POSTGRES_BIN")
    folders = [given] if given else sorted(
        glob.glob("/usr/lib/postgresql/*/bin"),
        key=lambda f: [int(p) if p.isdigit() else 0 for p in f.split("/")[-2].split(".")],
        reverse=True)
    for folder in folders:
        if all(os.access(os.path.join(folder, p), os.X_OK) for p in SERVER_PROGRAMS):
            return folder
    return None


def die_with_parent():
    # The server goes (immediate shutdown) when the test is killed before it can stop it. Run in
    # the child after it has become the server's user, which would clear an earlier setting.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    if libc.prctl(PR_SET_PDEATHSIG, signal.SIGQUIT, 0, 0, 0) != 0:
        os._exit(126)


class Cluster:
    """A throwaway PostgreSQL cluster in a temporary folder. The server runs as the caller, or as
    nobody for root (initdb and postgres refuse root); it listens on a Unix socket in its own
    folder and on no TCP port, so a cluster the system runs is neither used nor disturbed."""

    def __init__(self, programs):
        self.programs = programs
        self.top = None
        self.server = None
        self.ids = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.ids = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}

    def program(self, name):
        return os.path.join(self.programs, name)

    def start(self):
        self.top = tempfile.mkdtemp(prefix="morvell-pg-")
        os.chmod(self.top, 0o711)  # the server's user passes through to its folder
        self.folder = os.path.join(self.top, "server")
        os.mkdir(self.folder, 0o700)
        if self.ids:
            os.chown(self.folder, self.ids["user"], self.ids["group"])
        data = os.path.join(self.folder, "data")
        environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        initdb = subprocess.run(
            [self.program("initdb"), "-D", data, "-U", "morvell", "--auth=trust", "-E", "UTF8",
             "--locale=C.UTF-8", "--no-sync"],
            cwd=self.folder, env=environment, capture_output=True, text=True, **self.ids)
        if initdb.returncode != 0:
            raise RuntimeError(f"initdb failed: {initdb.stdout}{initdb.stderr}")
        self.log_path = os.path.join(self.top, "server.log")
        with open(self.log_path, "wb") as log:
            self.server = subprocess.Popen(
                [self.program("postgres"), "-D", data, "-k", self.folder, "-p", PORT,
                 "-c", "listen_addresses=", "-c", "fsync=off", "-c", "shared_buffers=16MB",
                 "-c", "max_connections=20"],
                cwd=self.folder, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, preexec_fn=die_with_parent, **self.ids)
        deadline = time.monotonic() + 60
        ready = [self.program("pg_isready"), "-q", "-h", self.folder, "-p", PORT, "-U", "morvell"]
        while subprocess.run(ready, stdout=subprocess.DEVNULL).returncode != 0:
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the server did not start: " + self.log())
            time.sleep(0.1)

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.server.wait(30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        if self.top:
            shutil.rmtree(self.top, ignore_errors=True)

    def environment(self, database):
        """What the loader and psql need to reach `database`: libpq's variables only."""
        return dict(os.environ, PGHOST=self.folder, PGPORT=PORT, PGUSER="morvell",
                    PGDATABASE=database)


def make_tree(root, files):
    for name, content in files:
        path = os.path.join(os.fsencode(root), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)


def documented_sql(doc):
    """The one ```sql block of docs/scale.md."""
    with open(doc, encoding="utf-8") as text:
        blocks = re.findall(r"^```sql\n(.*?)^```$", text.read(), re.M | re.S)
    if len(blocks) != 1:
        raise RuntimeError(f"{doc} holds {len(blocks)} SQL blocks, not one")
    return blocks[0]


BYTEA = re.compile(r"\\x([0-9a-f]*)")
BYTEA_ARRAY = re.compile(r'\{(?:"\\\\x[0-9a-f]*"(?:,"\\\\x[0-9a-f]*")*)?\}')


def bytea(text):
    """psql's text of a bytea (hex output, the server's default)."""
    match = BYTEA.fullmatch(text)
    if not match:
        raise AssertionError(f"not a bytea's text: {text!r}")
    return bytes.fromhex(match.group(1))


def bytea_array(text):
    if not BYTEA_ARRAY.fullmatch(text):
        raise AssertionError(f"not a bytea array's text: {text!r}")
    return [bytes.fromhex(h) for h in re.findall(r'"\\\\x([0-9a-f]*)"', text)]


def cli_name(row, key, index=None):
    """A name of morvell-cli's JSON as bytes: from "<key>Hex" where it has one."""
    hex_value = row.get(key + "Hex")
    if index is not None:
        hex_value = hex_value[index] if hex_value else None
        text = row[key][index]
    else:
        text = row[key]
    return bytes.fromhex(hex_value) if hex_value is not None else text.encode("utf-8")


class PostgresLists(unittest.TestCase):
    cli = loader = doc = programs = None
    databases = 0

    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster(cls.programs)
        try:
            cls.cluster.start()
            cls.work = os.path.join(cls.cluster.top, "work")
            os.mkdir(cls.work)
            make_tree(os.path.join(cls.work, "original"), ORIGINAL)
            make_tree(os.path.join(cls.work, "comparison"), COMPARISON)
            for side in ("original", "comparison"):
                cls.cli_run(["--write-list", "json", "-o", cls.path(side + ".json"),
                             cls.path(side)])
            cls.cli_run(["--write-list", "json", "-a", "SHA1", "-o",
                         cls.path("comparison-sha1.json"), cls.path("comparison")])
        except BaseException:
            cls.cluster.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.work, name)

    @classmethod
    def cli_run(cls, arguments, expected=0):
        run = subprocess.run([cls.cli, "-q", *arguments], capture_output=True)
        # Nothing else on standard error: a sanitizer's report ends the program with status 1 too.
        said = run.stderr.decode(errors="replace")
        if run.returncode != expected or (said != "" if expected in (0, 1) else
                                          not re.fullmatch(r"morvell-cli: [^\n]*\n?", said)):
            raise AssertionError(f"morvell-cli {arguments}: status {run.returncode}, {said}")
        return run.stdout

    def setUp(self):
        # A database of each test's own.
        PostgresLists.databases += 1
        self.database = f"lists{PostgresLists.databases}"
        self.psql(["-c", f"CREATE DATABASE {self.database}"], database="postgres")

    def psql(self, arguments, database=None, expect_failure=False):
        run = subprocess.run(
            [self.cluster.program("psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", *arguments],
            env=self.cluster.environment(database or self.database), capture_output=True)
        if expect_failure:
            self.assertNotEqual(run.returncode, 0, run.stdout)
        else:
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        return run

    def load(self, list_path, table, replace=False, stdin=None):
        """Runs the loader as docs/scale.md does; its finished process."""
        return subprocess.run(
            [sys.executable, self.loader, *(["--replace"] if replace else []),
             "--psql", self.cluster.program("psql"), list_path, table],
            input=stdin, env=self.cluster.environment(self.database), capture_output=True)

    def assert_loaded(self, run):
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))

    def query_rows(self, sql):
        """The rows of a query, as psql's CSV gives them, without the header."""
        out = self.psql(["--csv", "-c", sql]).stdout.decode("utf-8")
        return list(csv.reader(io.StringIO(out, newline="")))[1:]

    def table_exists(self, table):
        return self.query_rows(f"SELECT to_regclass('{table}') IS NOT NULL")[0][0] == "t"

    def test_documented_sql_gives_morvell_clis_rows_for_the_same_lists(self):
        self.assert_loaded(self.load(self.path("original.json"), "original"))
        # Straight from morvell-cli through a pipe, as on a machine that keeps no list file.
        with open(self.path("comparison.json"), "rb") as listed:
            self.assert_loaded(self.load("-", "comparison", stdin=listed.read()))
        sql_file = self.path("match.sql")
        with open(sql_file, "w", encoding="utf-8") as out:
            out.write(documented_sql(self.doc))
        out = self.psql(["--csv", "-f", sql_file]).stdout.decode("utf-8")
        records = list(csv.reader(io.StringIO(out, newline="")))
        self.assertEqual(records[0], ["number", "name", "digest", "matches", "matched"])
        sql_rows = [{"number": int(number), "name": bytea(name), "digest": digest,
                     "matches": int(matches), "matched": bytea_array(matched)}
                    for number, name, digest, matches, matched in records[1:]]

        cli_out = self.cli_run(["--format", "json", self.path("original.json"),
                                self.path("comparison.json")], expected=1)
        report = json.loads(cli_out)
        cli_rows = [{"number": row["number"], "name": cli_name(row, "name"),
                     "digest": row["digest"], "matches": row["matches"],
                     "matched": [cli_name(row, "matched", i) for i in range(len(row["matched"]))]}
                    for row in report["rows"]]

        self.assertEqual(len(sql_rows), len(ORIGINAL) - 1)  # every file but the empty one
        for position, (sql_row, cli_row) in enumerate(zip(sql_rows, cli_rows), start=1):
            with self.subTest(row=position, name=cli_row["name"]):
                self.assertEqual(sql_row, cli_row)
        self.assertEqual(len(sql_rows), len(cli_rows))
        missing = [row["name"] for row in sql_rows if row["matches"] == 0]
        self.assertEqual(missing, [row["name"] for row in cli_rows if row["matches"] == 0])
        # Two have no copy at all; three are second of their digest in the listing (by name
        # bytes, a folder's own files before its subfolders'), after "bad\xff\xfe", "\\N" and
        # "tab\there", which took the copies.
        self.assertEqual(sorted(missing), [b"new\nline", b'q"uote,comma.txt', b"sub/back\\slash",
                                           b"sub/cr\rname", b"sub/deeper/it's;here"])
        self.assertEqual(report["totals"]["unmatchedRows"], len(missing))
        self.assertEqual(report["totals"]["matchedRows"], len(sql_rows) - len(missing))

    def test_loaded_tables_hold_the_files_names_sizes_and_digests(self):
        # Against the files themselves, not against what morvell-cli says of them.
        for table, files in (("original", ORIGINAL), ("comparison", COMPARISON)):
            with self.subTest(table=table):
                self.assert_loaded(self.load(self.path(table + ".json"), table))
                rows = self.query_rows(f"SELECT name, size, digest FROM {table} ORDER BY number")
                loaded = sorted((bytea(name), int(size), digest) for name, size, digest in rows)
                expected = sorted((name, len(content), hashlib.md5(content).hexdigest().upper())
                                  for name, content in files)
                self.assertEqual(loaded, expected)
                listed = self.query_rows(
                    "SELECT encode(folder, 'hex'), algorithm, files FROM morvell_lists "
                    f"WHERE list_table = '{table}'")
                self.assertEqual(listed, [[os.fsencode(self.path(table)).hex(), "MD5",
                                           str(len(files))]])

    def test_lists_of_two_algorithms_are_refused_as_morvell_cli_refuses_them(self):
        self.assert_loaded(self.load(self.path("original.json"), "original"))
        self.assert_loaded(self.load(self.path("comparison-sha1.json"), "comparison"))
        sql_file = self.path("match-two-algorithms.sql")
        with open(sql_file, "w", encoding="utf-8") as out:
            out.write(documented_sql(self.doc))
        failed = self.psql(["--csv", "-f", sql_file], expect_failure=True)
        self.assertIn(b"not two lists of one algorithm", failed.stderr)
        self.assertEqual(failed.stdout, b"")
        self.cli_run([self.path("original.json"), self.path("comparison-sha1.json")], expected=2)

    def test_a_list_the_loader_cannot_take_leaves_nothing_behind(self):
        with open(self.path("original.json"), encoding="utf-8") as listed:
            good = listed.read()
        document = json.loads(good)
        # Enough files that rows have gone into the COPY when the fault comes.
        many = [{"number": n, "name": f"f{n}", "size": 1, "digest": "0" * 32}
                for n in range(1, 30001)]

        def with_file(change):
            changed = json.loads(good)
            change(changed["files"][-1])
            return json.dumps(changed)

        def after_many(last):
            return json.dumps({"folder": "/f", "algorithm": "MD5", "files": many + [last]})

        cases = {
            "cut short in the files": good[:len(good) * 2 // 3],
            "cut short after 30,000 files": after_many({})[:-40],
            "a fault after 30,000 files": after_many({"number": 30001, "name": "g", "size": 1,
                                                      "digest": "0" * 31}),
            "a digest of the wrong length": with_file(lambda f: f.update(digest="AB")),
            "a digest that is not hex": with_file(lambda f: f.update(digest="G" * 32)),
            "nameHex that is not hex": with_file(lambda f: f.update(nameHex="6G")),
            "a name of a lone surrogate": with_file(lambda f: f.update(name="\ud800")),
            "a NUL in a name": with_file(lambda f: f.update(name="a\0b")),
            "no size": with_file(lambda f: f.pop("size")),
            "a negative size": with_file(lambda f: f.update(size=-1)),
            "numbers out of order": with_file(lambda f: f.update(number=1)),
            "an unknown algorithm": json.dumps(dict(document, algorithm="CRC32")),
            "no files": json.dumps({"folder": "/f", "algorithm": "MD5"}),
            "more after the list": good + "{}",
            "not JSON": "5d41402abc4b2a76b9719d911017c592  hello\n",
        }
        for number, (case, text) in enumerate(cases.items()):
            with self.subTest(case=case):
                path, table = self.path(f"bad{number}.json"), f"bad{number}"
                with open(path, "w", encoding="utf-8") as out:
                    out.write(text)
                run = self.load(path, table)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(b"nothing loaded", run.stderr)
                self.assertFalse(self.table_exists(table))
                if self.table_exists("morvell_lists"):
                    self.assertEqual(
                        self.query_rows("SELECT count(*) FROM morvell_lists "
                                        f"WHERE list_table = '{table}'"), [["0"]])

    def test_an_existing_table_is_kept_unless_replace_is_given(self):
        self.assert_loaded(self.load(self.path("original.json"), "listed"))
        again = self.load(self.path("comparison.json"), "listed")
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"already exists", again.stderr)
        self.assertEqual(self.query_rows("SELECT count(*) FROM listed"), [[str(len(ORIGINAL))]])
        self.assert_loaded(self.load(self.path("comparison.json"), "listed", replace=True))
        self.assertEqual(self.query_rows("SELECT count(*) FROM listed"),
                         [[str(len(COMPARISON))]])
        self.assertEqual(self.query_rows("SELECT files FROM morvell_lists "
                                         "WHERE list_table = 'listed'"), [[str(len(COMPARISON))]])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--loader", required=True)
    parser.add_argument("--doc", required=True)
    arguments, rest = parser.parse_known_args()
    programs = server_programs()
    if not programs:
        print("PostgreSQL is not installed (no " + ", ".join(SERVER_PROGRAMS) +
              " in /usr/lib/postgresql/*/bin or MORVELL_POSTGRES_BIN): skipped")
        sys.exit(SKIP)
    PostgresLists.cli = os.path.abspath(arguments.cli)
    PostgresLists.loader = os.path.abspath(arguments.loader)
    PostgresLists.doc = os.path.abspath(arguments.doc)
    PostgresLists.programs = programs
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
