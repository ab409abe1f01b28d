"""The scenarios compare.py runs: each a set-up of the sample installation and command lines.

Paths in a set-up are relative to the installation's root (c/ is drive C:, d/ drive D:), as
mksample writes it:
  base 1 General Files      C:\\BBS\\FILES\\GENERAL\\  GENERAL.DIR (3 entries), no listing
  base 2 DOS Utilities      D:\\UTILS\\                cd-rom, FILES.BBS with a missing file
  base 3 Games              D:\\GAMES\\ (d/Games)       cd-rom, Files.Bbs
  base 4 SDN: Sysop Tools   C:\\BBS\\FILES\\SDN\\      echo delivery with FILES.BBS
  base 5 New Uploads        C:\\BBS\\FILES\\NEWUP\\    echo delivery, .DIR in its path
In argv and env values, {ROOT} stands for the installation's host path.
"""

import os
import shlex
import signal
import subprocess
import threading
import time
import zipfile
import zlib
from dataclasses import dataclass, field
from pathlib import Path

# The real listing and archives the tests use (tests/data).
SHARED = Path(__file__).resolve().parent.parent / "data"
DATA = r"C:\BBS\DATA"
ALL_MODES = ("tty", "files", "notty")


@dataclass
class Step:
    argv: list
    env: dict = field(default_factory=dict)
    cwd: str = None
    before: list = field(default_factory=list)
    wrap: list = field(default_factory=list)  # words before the program (strace, for a kill)
    hold_lock: str = None  # FBASES.DAT held locked by the harness until the run says it waits
    compare_output: bool = True  # False: the console of a killed run, cut wherever it was


@dataclass
class Scenario:
    name: str
    group: str
    steps: list
    setup: list = field(default_factory=list)
    after_chown: list = field(default_factory=list)
    modes: tuple = ALL_MODES


SCENARIOS = []
_group = None


def group(name):
    global _group
    _group = name


def step(command, env=None, before=(), wrap=(), hold_lock=None, compare_output=True):
    return Step(shlex.split(command), dict(env or {}), None, list(before), list(wrap), hold_lock,
                compare_output)


def injected(command, rel, calls, what, when=1, env=None, before=(), compare_output=True):
    """command, with strace acting on its when-th call of calls on the file rel: what is
    "signal=KILL" (or another signal) or "error=ENOSPC" (the call fails so). strace stops the
    process at that system call, so the moment is the same on every machine."""
    paths = ["-P", "{ROOT}/" + rel]
    if tuple(calls) == ERASES:
        # A file erased from its folder held open is unlinkat(folder, name), which strace
        # matches by the folder's descriptor, not by the file's path.
        paths += ["-P", "{ROOT}/" + rel.rsplit("/", 1)[0]]
    calls = ",".join(calls)
    wrap = ["strace", "-f", "-qq", "-o", "/dev/null", *paths, "-e",
            f"trace={calls}", "-e", f"inject={calls}:{what}:when={when}"]
    return step(command, env, before, wrap, compare_output=compare_output)


def killed_at(command, rel, calls, when=1, env=None, before=()):
    """command, killed by SIGKILL as it enters its when-th call of calls on the file rel."""
    return injected(command, rel, calls, "signal=KILL", when, env, before, compare_output=False)


WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2")
ERASES = ("unlink", "unlinkat")


def sc(name, commands, setup=(), env=None, after_chown=(), modes=ALL_MODES):
    """A scenario; commands is a command line or a list of them (or of Steps)."""
    if isinstance(commands, (str, Step)):
        commands = [commands]
    steps = [c if isinstance(c, Step) else step(c, env) for c in commands]
    if any(s.name == name for s in SCENARIOS):
        raise ValueError(f"two scenarios named {name}")
    SCENARIOS.append(Scenario(name, _group, steps, list(setup), list(after_chown), modes))


# ---------------------------------------------------------------------------------------------
# Set-up actions: each takes the installation's root (a Path).

def _bytes(data):
    return data.encode("latin-1") if isinstance(data, str) else data


def wr(rel, data):
    def act(root):
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(_bytes(data))
    return act


def append(rel, data):
    def act(root):
        with open(root / rel, "ab") as f:
            f.write(_bytes(data))
    return act


def rm(rel):
    def act(root):
        subprocess.run(["rm", "-rf", str(root / rel)], check=True)
    return act


def mkdir(rel):
    return lambda root: (root / rel).mkdir(parents=True, exist_ok=True)


def chmod(rel, mode):
    return lambda root: os.chmod(root / rel, mode)


def mkfifo(rel):
    return lambda root: os.mkfifo(root / rel)


def symlink(rel, target):
    return lambda root: os.symlink(target, root / rel)


def copy_anew(rel):
    """The same bytes as a new file (a new inode), as a copied installation has."""
    def act(root):
        path = root / rel
        (root / "copy.tmp").write_bytes(path.read_bytes())
        os.chown(root / "copy.tmp", path.stat().st_uid, path.stat().st_gid)
        os.rename(root / "copy.tmp", path)
    return act


def copy_shared(src, rel):
    def act(root):
        (root / rel).write_bytes((SHARED / src).read_bytes())
    return act


def zip_with(rel, members, compression=zipfile.ZIP_STORED):
    """A ZIP archive with the given {name: bytes} members, in order."""
    def act(root):
        path = root / rel
        with zipfile.ZipFile(path, "w", compression) as z:
            for name, data in members.items():
                info = zipfile.ZipInfo(name, date_time=(1996, 5, 4, 3, 2, 0))
                info.compress_type = compression
                z.writestr(info, _bytes(data))
    return act


def seven_zip_with(rel, members):
    def act(root):
        staging = root / ".7zstage"
        staging.mkdir()
        for name, data in members.items():
            (staging / name).write_bytes(_bytes(data))
            os.utime(staging / name, (830000000, 830000000))
        subprocess.run(["7z", "a", "-bd", "-y", str(root / rel)] + list(members), cwd=staging,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", str(staging)], check=True)
    return act


def tic(rel, file_rel, size=True, crc=True, wrong_size=False, wrong_crc=False, ldesc=(),
        desc=None, file_name=None):
    """A TIC file for file_rel (read at set-up time for its size and CRC-32)."""
    def act(root):
        target = root / file_rel
        data = target.read_bytes() if target.exists() else b""
        lines = ["Area SDNTOOLS", "Origin 1:2/3", "From 1:2/3",
                 f"File {file_name or target.name.upper()}"]
        if desc is not None:
            lines.append(f"Desc {desc}")
        lines += [f"LDesc {line}" for line in ldesc]
        if size:
            lines.append(f"Size {len(data) + (1 if wrong_size else 0)}")
        if crc:
            lines.append(f"Crc {(zlib.crc32(data) ^ (1 if wrong_crc else 0)):08X}")
        lines += ["Path 1:2/3 1234567890", "Seenby 1:2/3", "Pw SECRET"]
        (root / rel).write_bytes(("\r\n".join(lines) + "\r\n").encode("latin-1"))
    return act


def doc_area(rel_dir, leave_out_every=7):
    """The real documentation-area listing as base 3's Files.Bbs, its files made (some left out)."""
    def act(root):
        folder = root / rel_dir
        for old in folder.iterdir():
            old.unlink()
        listing = (SHARED / "doc-area-FILES.BBS").read_bytes()
        (folder / "FILES.BBS").write_bytes(listing)
        for number, line in enumerate(listing.split(b"\r\n")):
            if not line or line[:1] in b" \t" or line[1:2] == b">":
                continue
            name = line.split(b" ")[0]
            if number % leave_out_every == 3 or b"/" in name or name in (b".", b".."):
                continue
            try:
                (folder / os.fsdecode(name)).write_bytes(b"x" * (len(line) * 37))
            except OSError:
                pass
    return act


# ---------------------------------------------------------------------------------------------
# Common pieces of the sample

D = "c/BBS/DATA"
SDN = "c/BBS/FILES/SDN"
NEWUP = "c/BBS/FILES/NEWUP"
GENERAL = "c/BBS/FILES/GENERAL"
UTILS = "d/UTILS"
GAMES = "d/Games"
R = f"romfiler 1 10 '{DATA}'"
E = f"echofiler 3 10 '{DATA}'"

INDENTED_UTILS = (
    "PKZ204G.EXE  12/15/2010 06:34 PM  202574 Bytes\r\n"
    "                                  PKZIP 2.04g\r\n"
    "                                  the standard archiver\r\n"
    "                                  for DOS\r\n"
    "LIST90H.ZIP  11K 12-15-10 List 9.0h, a viewer with a description well past sixty characters\r\n"
    "             | with a pipe before a continuation line\r\n"
    "   \t  \r\n"
    "MISSING.ZIP  gone from the CD\r\n"
    "             a continuation of a missing file\r\n"
    "ARJ241A.EXE\r\n"
    "\t\tARJ archiver (the description from the first continuation line)\r\n"
    "\t\tline two\r\n\t\tline three\r\n\t\tline four\r\n\t\tline five\r\n\t\tline six\r\n"
    "DIRSIZE.COM 06:34:10 0 Bytes Shows the size of a directory tree\r\n"
)
INDENTED_ECHO = (
    "SDNLIST.ZIP   15873 Bytes 12/15/10 Complete list of the SDN file distribution network areas\r\n"
    "              second line\r\n"
    "NODEDIFF.A05\r\n"
    "              Weekly nodelist difference, from the continuation\r\n"
    "BBSTOOL2.ZIP  BBS toolkit\r\n"
    "GONE.ZIP      never arrived\r\n"
)
DESCRIPT_UTILS = (
    "PKZ204G.EXE PKZIP 2.04g, the standard archiver, with a description that runs past sixty "
    "characters and on into the extended description, fifty characters a line, and on and on "
    "past what four lines can hold of it, more and more and more text than that\r\n"
    "\"Long Name.zip\" a quoted long name\r\n"
    "LIST90H.ZIP List viewer\x04(4DOS data, with \x1a and \x01 bytes)\r\n"
    "\x1aARJ241A.EXE a line that begins with Ctrl-Z\r\n"
    "ARJ241A.EXE ARJ archiver\r"
    "MISSING.ZIP not on the CD\n"
    "\"DIRSIZE.COM\" quoted short name\r\n"
)
DESCRIPT_ECHO = (
    "SDNLIST.ZIP Complete list of the SDN file distribution network areas, with more past 104 "
    "characters so that it is cut\r\n"
    "nodediff.a05 lower-case name\r\n"
    "GONE.ZIP never arrived\r\n"
    "DESCRIPT.ION the listing itself\r\n"
)
DIZ_ANSI = ("\x1b[1;33mSUPER TOOL\x1b[0m v2.0\r\n\r\n\tThe best tool \x07ever   \r\n"
            "\x1b]0;title\x07line three\r\nline four\r\nline five\r\nline six\r\n\x1aafter eof")
DIZ_SETUP = [
    copy_shared("archives/4btmutil.zip", f"{UTILS}/4btmutil.zip"),
    copy_shared("archives/add2path.zip", f"{UTILS}/ADD2PATH.ZIP"),
    zip_with(f"{UTILS}/ANSIDIZ.ZIP", {"README.TXT": "hello\r\n", "FILE_ID.DIZ": DIZ_ANSI,
                                      "TOOL.EXE": "MZ" + "\0" * 100}),
    zip_with(f"{UTILS}/SDI.ZIP", {"DESC.SDI": "From DESC.SDI\r\nsecond line\r\n"},
             zipfile.ZIP_DEFLATED),
    zip_with(f"{UTILS}/NODIZ.ZIP", {"README.TXT": "no description here\r\n"}),
    seven_zip_with(f"{UTILS}/SEVEN.7Z", {"file_id.diz": "Seven-Zip DIZ\r\nline 2\r\n"}),
    wr(f"{UTILS}/BROKEN.ZIP", b"PK\x03\x04" + b"\xff" * 40),
    append(f"{UTILS}/FILES.BBS",
           "4BTMUTIL.ZIP Listing's description of 4btmutil\r\n"
           " >listing continuation\r\n"
           "ADD2PATH.ZIP Listing's description of add2path\r\n"
           "ANSIDIZ.ZIP  Listing's description\r\n"
           "SDI.ZIP      Listing's description\r\n"
           "NODIZ.ZIP    keeps this description\r\n"
           "SEVEN.7Z     Listing's description\r\n"
           "BROKEN.ZIP   a damaged archive keeps this\r\n"),
]
ECHO_DIZ_SETUP = [
    copy_shared("archives/4btmutil.zip", f"{SDN}/4BTMUTIL.ZIP"),
    zip_with(f"{SDN}/ANSIDIZ.ZIP", {"FILE_ID.DIZ": DIZ_ANSI}, zipfile.ZIP_DEFLATED),
    append(f"{SDN}/FILES.BBS", "4BTMUTIL.ZIP  Listing's description\r\n"
                               "ANSIDIZ.ZIP   Listing's description\r\n"),
]
TIC_SETUP = [
    rm(f"{SDN}/FILES.BBS"),
    tic(f"{SDN}/A.TIC", f"{SDN}/SDNLIST.ZIP", desc="short desc",
        ldesc=["Complete list of the SDN file distribution network areas, long enough to split",
               "second LDesc line", "third", "fourth", "fifth"]),
    tic(f"{SDN}/b.tic", f"{SDN}/nodediff.a05", wrong_size=True, desc="size wrong"),
    tic(f"{SDN}/C.TIC", f"{SDN}/GONE.ZIP", desc="not there yet"),
    tic(f"{SDN}/D.TIC", f"{SDN}/EXACT54.ZIP", file_name=r"..\EXACT54.ZIP", desc="a path"),
    tic(f"{SDN}/E.TIC", f"{SDN}/EXACT54.ZIP", wrong_crc=True, desc="crc wrong"),
    tic(f"{SDN}/F.TIC", f"{SDN}/BbsTool2.zip", crc=False, size=False,
        desc="Desc only, no Size nor Crc"),
    tic(f"{SDN}/G.TIC", f"{SDN}/EXACT54.ZIP", wrong_crc=True, wrong_size=True, desc="both"),
    tic(f"{NEWUP}/TETRIS.TIC", f"{NEWUP}/TETRIS.ZIP", ldesc=["Falling blocks"]),
]

# ---------------------------------------------------------------------------------------------
group("demo")
sc("demo-all-four-runs", [R, E, f"shelver 2-3 '{DATA}' s255", f"shelver 2-3 '{DATA}' s20",
                          f"bbsdump '{DATA}\\UTILS.DIR'", f"bbsdump '{DATA}\\GAMES.DIR'",
                          f"bbsdump '{DATA}\\SDNTOOLS.DIR'",
                          r"bbsdump 'C:\BBS\FILES\NEWUP\NEWUP.DIR'",
                          f"bbsdump '{DATA}\\FBASES.DAT'"])
sc("demo-romfiler", R)
sc("demo-echofiler", E)

# ---------------------------------------------------------------------------------------------
group("usage, help, version, options")
for prog in ("romfiler", "echofiler", "shelver"):
    params = f"2-3 '{DATA}'" if prog == "shelver" else f"1 10 '{DATA}'"
    sc(f"{prog}-usage-help-version", [prog, f"{prog} --help", f"{prog} -h", f"{prog} --version",
                                      f"{prog} 1", step(f"{prog} --help", {"NO_COLOR": "1"})])
    errors = [f"{prog} --frobnicate {params}", f"{prog} {params} --dry-run",
              f"{prog} \u2014dry-run {params}", f"{prog} --dry-run=yes {params}",
              f"{prog} {params} --", f"{prog} --Dry-Run {params}"]
    if prog != "shelver":
        errors += [f"{prog} --listing {params}", f"{prog} --listing=qwk {params}"]
    sc(f"{prog}-option-errors", errors)
    sc(f"{prog}-double-dash", f"{prog} -- {params}")
sc("romfiler-listing-tic-refused", f"romfiler --listing=tic 1 10 '{DATA}'")
sc("shelver-offline-and-online", f"shelver --offline --online 2-3 '{DATA}'")
sc("bbsdump-usage-errors", ["bbsdump", "bbsdump --help", "bbsdump --version",
                            "bbsdump --kind", "bbsdump --bogus x", "bbsdump --kind nosuch x",
                            f"bbsdump --codepage 850 '{DATA}\\USERS.DAT'",
                            "bbsdump a b"])

# ---------------------------------------------------------------------------------------------
group("bad parameters")
for prog in ("romfiler", "echofiler"):
    for label, words in [
            ("users", [f"0 10 '{DATA}'", f"00 10 '{DATA}'", f"99 10 '{DATA}'",
                       f"-- -1 10 '{DATA}'", f"abc 10 '{DATA}'", f"70000 10 '{DATA}'"]),
            ("ratios", [f"1 70000 '{DATA}'", f"1 00 '{DATA}'", f"1 -5 '{DATA}'", f"1 x '{DATA}'"]),
            ("ratio-hex", [f"1 $A '{DATA}'"]),
            ("data-path-missing", [r"1 10 'C:\NOPE'", r"1 10 'Q:\BBS\DATA'", "1 10 ''"]),
            ("ranges", [f"1 10 '{DATA}' 0-2", f"1 10 '{DATA}' 2-99", f"1 10 '{DATA}' 3-2",
                        f"1 10 '{DATA}' x-", f"1 10 '{DATA}' 6", f"1 10 '{DATA}' 2-3 extra"])]:
        sc(f"{prog}-bad-{label}", [f"{prog} {w}" for w in words])
for label, words in [("ranges", [f"0-3 '{DATA}'", f"1-99 '{DATA}'", f"abc '{DATA}'", f"6 '{DATA}'"]),
                     ("counts-and-acs", [f"3-2 '{DATA}'", f"2-3 '{DATA}' s255 extra",
                                         f"2-3 '{DATA}' s255&s254|s253&s252|!s1",
                                         f"-- 2-3 '{DATA}' -s10"]),
                     ("data-path-missing", [r"2-3 'C:\NOPE'", "2-3 ''"])]:
    sc(f"shelver-bad-{label}", [f"shelver {w}" for w in words])
sc("romfiler-missing-users-dat", R, [rm(f"{D}/USERS.DAT")])
sc("echofiler-missing-fbases-dat", E, [rm(f"{D}/FBASES.DAT")])
sc("shelver-missing-fbases-dat", f"shelver 1-3 '{DATA}'", [rm(f"{D}/FBASES.DAT")])
sc("romfiler-missing-extended-dat", R, [rm(f"{D}/EXTENDED.DAT")])
sc("echofiler-missing-extended-dat", E, [rm(f"{D}/EXTENDED.DAT")])

# ---------------------------------------------------------------------------------------------
group("ROMFILER listings and options")
sc("romfiler-range-1-5", f"{R} 1-5")
sc("romfiler-ratio-0", f"romfiler 2 0 '{DATA}'")
sc("romfiler-indented", f"romfiler --listing=indented 1 10 '{DATA}'",
   [wr(f"{UTILS}/FILES.BBS", INDENTED_UTILS)])
sc("romfiler-renegade-explicit", f"romfiler --listing=renegade 1 10 '{DATA}'")
sc("romfiler-indented-on-renegade-listing", f"romfiler --listing=indented 1 10 '{DATA}'")
sc("romfiler-descript", f"romfiler --listing=descript 1 10 '{DATA}'",
   [wr(f"{UTILS}/descript.ion", DESCRIPT_UTILS)])
sc("romfiler-diz", f"romfiler --diz 1 10 '{DATA}' 2", DIZ_SETUP)
sc("romfiler-diz-descript", f"romfiler --diz --listing=descript 1 10 '{DATA}' 2",
   DIZ_SETUP + [wr(f"{UTILS}/DESCRIPT.ION", "ADD2PATH.ZIP from descript\r\n"
                                             "SEVEN.7Z from descript\r\n")])
sc("romfiler-unlisted", f"romfiler --unlisted 1 10 '{DATA}'",
   [wr(f"{UTILS}/EXTRA.TXT", "extra"), wr(f"{UTILS}/lower.zip", "z" * 3000),
    wr(f"{UTILS}/VERYLONGNAME.ZIP", "long"), wr(f"{UTILS}/A+B.ZIP", "plus"),
    wr(f"{UTILS}/.hidden", "h"), wr(f"{UTILS}/FILE_ID.DIZ", "diz"), mkdir(f"{UTILS}/SUBDIR"),
    wr(f"{UTILS}/CAF\u00c9.ZIP".encode("utf-8").decode("latin-1"), "utf8 name"),
    wr(f"{UTILS}/ctl\x01.zip", "control"), symlink(f"{UTILS}/LINK.ZIP", "LIST90H.ZIP"),
    symlink(f"{UTILS}/LOOP.ZIP", "LOOP.ZIP"), rm(f"{GAMES}/Files.Bbs")])
sc("romfiler-skip-existing-twice", [R, f"romfiler --skip-existing 1 10 '{DATA}'"],
   [append(f"{UTILS}/FILES.BBS", "LIST90H.ZIP  listed twice\r\n")])
sc("romfiler-skip-existing-unlisted", [f"romfiler --skip-existing --unlisted 1 10 '{DATA}'",
                                       f"romfiler --skip-existing --unlisted 1 10 '{DATA}'"],
   [wr(f"{GAMES}/NEWGAME.ZIP", "n" * 20000)])
sc("romfiler-all-options", f"romfiler --dry-run --listing=indented --diz --skip-existing "
                           f"--unlisted 1 10 '{DATA}'", [wr(f"{UTILS}/FILES.BBS", INDENTED_UTILS)])
sc("romfiler-real-listing-cp866", f"romfiler 2 5 '{DATA}' 3", [doc_area(GAMES)],
   env={"BBS_CODEPAGE": "866"})
sc("romfiler-real-listing-unlisted", f"romfiler --unlisted --skip-existing 2 5 '{DATA}' 3",
   [doc_area(GAMES)])
sc("romfiler-listing-lf-ctrlz-long-lines", R,
   [wr(f"{UTILS}/FILES.BBS", "PKZ204G.EXE  LF ends this line\nLIST90H.ZIP  CR alone\r"
       " >cont\r ARJ241A.EXE leading blank\r\nNOBLANK\r\nDIRSIZE.COM  " + "y" * 300 +
       "\r\n >" + "c" * 80 + "\r\n\x1aARJ241A.EXE after ctrl-z\r\n")])
sc("romfiler-listing-unsafe-names", R,
   [wr(f"{UTILS}/FILES.BBS", "..\\..\\c\\BBS\\DATA\\USERS.DAT  traversal\r\n"
       "*.EXE        wildcard\r\n.            dot\r\nC:LIST90H.ZIP drive\r\n"
       "pkz204g.exe  lower case\r\n")])
sc("romfiler-dry-run", f"romfiler --dry-run 1 10 '{DATA}'")

# ---------------------------------------------------------------------------------------------
group("ECHOFILER listings, options and erasure")
sc("echofiler-range-with-cdrom-bases", f"{E} 1-5")
sc("echofiler-base-1-delivery", f"{E} 1",
   [wr(f"{GENERAL}/FILES.BBS", "RULES.TXT     Rules again\r\nNEWUSER.TXT   and again\r\n")])
sc("echofiler-indented", f"echofiler --listing=indented 3 10 '{DATA}'",
   [wr(f"{SDN}/FILES.BBS", INDENTED_ECHO)])
sc("echofiler-descript", f"echofiler --listing=descript 3 10 '{DATA}'",
   [wr(f"{SDN}/Descript.Ion", DESCRIPT_ECHO)])
sc("echofiler-tic", f"echofiler --listing=tic 3 10 '{DATA}'", TIC_SETUP)
sc("echofiler-tic-unlisted-skip", f"echofiler --listing=tic --unlisted --skip-existing 3 10 "
                                  f"'{DATA}'", TIC_SETUP)
sc("echofiler-tic-dry-run", f"echofiler --dry-run --listing=tic 3 10 '{DATA}'", TIC_SETUP)
sc("echofiler-tic-too-long", f"echofiler --listing=tic 3 10 '{DATA}' 4",
   TIC_SETUP + [append(f"{SDN}/A.TIC", "; padding\r\n" * 7000)])
sc("echofiler-diz", f"echofiler --diz 3 10 '{DATA}'", ECHO_DIZ_SETUP)
sc("echofiler-unlisted", f"echofiler --unlisted 3 10 '{DATA}'",
   [wr(f"{GENERAL}/UNLISTED.TXT", "u" * 5000), wr(f"{SDN}/EXTRA.ARC", "a" * 999),
    wr(f"{SDN}/long-name.zip", "x")])
sc("echofiler-skip-existing", [E, f"echofiler --skip-existing 3 10 '{DATA}'"],
   [append(f"{SDN}/FILES.BBS", "SDNLIST.ZIP   listed twice\r\n")],
   after_chown=[])
sc("echofiler-second-delivery-skip", [E, Step(shlex.split(
    f"echofiler --skip-existing 3 10 '{DATA}'"), before=[
        wr(f"{SDN}/FILES.BBS", "SDNLIST.ZIP   again\r\nEXACT54.ZIP   again\r\n")])])
sc("echofiler-dry-run", f"echofiler --dry-run 3 10 '{DATA}'")
sc("echofiler-long-descriptions", E,
   [wr(f"{SDN}/FILES.BBS", "SDNLIST.ZIP  13th-column description, " + "d" * 120 + "\r\n"
       "NODEDIFF.A05 " + "e" * 54 + "\r\n" "EXACT54.ZIP   " + "f" * 55 + "\r\n"
       "BBSTOOL2.ZIP\r\n")])

# ---------------------------------------------------------------------------------------------
group("SHELVER")
sc("shelver-toggle-2-3", f"shelver 2-3 '{DATA}'", [], modes=ALL_MODES)
sc("shelver-all-bases", f"shelver 1-5 '{DATA}'")
sc("shelver-missing-dir-created", [f"shelver 4 '{DATA}'", f"shelver 5 '{DATA}' s1"])
sc("shelver-after-import", [R, E, f"shelver 1-5 '{DATA}' s255", f"shelver 1-5 '{DATA}'"])
sc("shelver-offline", [R, f"shelver --offline 1-3 '{DATA}'", f"shelver --offline 1-3 '{DATA}'"])
sc("shelver-online", [R, f"shelver --online 1-3 '{DATA}' s5", f"shelver --online 1-3 '{DATA}'"])
sc("shelver-by-presence", [R, Step(shlex.split(f"shelver --by-presence 1-3 '{DATA}'"),
                                   before=[rm(f"{GAMES}/Wolf3d.Zip"),
                                           rm(f"{GENERAL}/RULES.TXT")]),
                           f"shelver --by-presence 1-3 '{DATA}'"])
sc("shelver-by-presence-no-drive-d", [R, step(f"shelver --by-presence 1-3 '{DATA}'",
                                              {"DOS_DRIVE_D": None})])
sc("shelver-dry-run", [R, f"shelver --dry-run 1-3 '{DATA}' s255",
                       f"shelver --dry-run --offline 1-3 '{DATA}'"])
sc("shelver-damaged-dir", f"shelver 1 '{DATA}'", [append(f"{D}/GENERAL.DIR", "partial record")])
sc("shelver-acs-empty-and-odd", [f"shelver 2 '{DATA}' ''", f"shelver 3 '{DATA}' '\u00e9&s5'"])

# ---------------------------------------------------------------------------------------------
group("bbsdump")
for label, path in [("fbases", f"{DATA}\\FBASES.DAT"), ("dir", f"{DATA}\\GENERAL.DIR"),
                    ("extended", f"{DATA}\\EXTENDED.DAT"), ("users", f"{DATA}\\USERS.DAT")]:
    sc(f"bbsdump-{label}", [f"bbsdump '{path}'", f"bbsdump --json '{path}'",
                            f"bbsdump --codepage none '{path}'",
                            step(f"bbsdump '{path}'", {"LANG": "C"})])
sc("bbsdump-after-imports", [R, E] + [f"bbsdump {w} '{DATA}\\{f}'" for f in
                                      ("UTILS.DIR", "GAMES.DIR", "SDNTOOLS.DIR", "EXTENDED.DAT")
                                      for w in ("", "--json", "--codepage 866")])
sc("bbsdump-kind-and-extended", [f"bbsdump --kind dir --extended '{DATA}\\EXTENDED.DAT' "
                                 "{ROOT}/copy.bin", "bbsdump --kind users {ROOT}/copy.bin",
                                 "bbsdump {ROOT}/copy.bin"],
   [lambda root: (root / "copy.bin").write_bytes((root / D / "GENERAL.DIR").read_bytes())])
sc("bbsdump-damaged", [f"bbsdump '{DATA}\\GENERAL.DIR'", f"bbsdump --json '{DATA}\\GENERAL.DIR'",
                       f"bbsdump '{DATA}\\FBASES.DAT'"],
   [append(f"{D}/GENERAL.DIR", "\xff" * 30), append(f"{D}/FBASES.DAT", "\x07")])
sc("bbsdump-missing-and-unreadable", [f"bbsdump '{DATA}\\NOPE.DIR'", r"bbsdump 'E:\X.DIR'",
                                      f"bbsdump '{DATA}\\GENERAL.DIR'", f"bbsdump '{DATA}'"],
   [chmod(f"{D}/GENERAL.DIR", 0)])

# ---------------------------------------------------------------------------------------------
group("file system failures")
sc("shelver-dir-unreadable", f"shelver 1 '{DATA}'", [chmod(f"{D}/GENERAL.DIR", 0)])
sc("shelver-dir-read-only", [f"shelver 1-2 '{DATA}'", f"shelver --dry-run 1 '{DATA}'"],
   [chmod(f"{D}/GENERAL.DIR", 0o444)])
sc("romfiler-fbases-unreadable", R, [chmod(f"{D}/FBASES.DAT", 0)])
sc("echofiler-fbases-unreadable", E, [chmod(f"{D}/FBASES.DAT", 0)])
sc("shelver-fbases-unreadable", f"shelver 1 '{DATA}'", [chmod(f"{D}/FBASES.DAT", 0)])
sc("shelver-fbases-read-only", [f"shelver 2-3 '{DATA}'", f"shelver 2-3 '{DATA}' s255",
                                f"shelver --dry-run 2-3 '{DATA}' s255"],
   [chmod(f"{D}/FBASES.DAT", 0o444)])
sc("romfiler-extended-unreadable", R, [chmod(f"{D}/EXTENDED.DAT", 0)])
sc("romfiler-extended-read-only", [R, f"romfiler --dry-run 1 10 '{DATA}'"],
   [chmod(f"{D}/EXTENDED.DAT", 0o444)])
sc("echofiler-extended-read-only", [E, f"echofiler --dry-run 3 10 '{DATA}'"],
   [chmod(f"{D}/EXTENDED.DAT", 0o444)])
sc("romfiler-dir-read-only", R, [wr(f"{D}/GAMES.DIR", ""), chmod(f"{D}/GAMES.DIR", 0o444)])
sc("romfiler-users-unreadable", R, [chmod(f"{D}/USERS.DAT", 0)])
sc("romfiler-data-folder-read-only", [R, f"romfiler --dry-run 1 10 '{DATA}'"],
   after_chown=[chmod(D, 0o555)])
sc("echofiler-data-folder-read-only", E, after_chown=[chmod(D, 0o555)])
sc("shelver-data-folder-read-only", f"shelver 1-3 '{DATA}' s9", after_chown=[chmod(D, 0o555)])
sc("echofiler-delivery-folder-read-only", [E, f"echofiler --dry-run 3 10 '{DATA}'"],
   after_chown=[chmod(SDN, 0o555)])
sc("romfiler-download-folder-missing", [R, f"{R} 3"], [rm(GAMES)])
sc("echofiler-download-folder-missing", E, [rm(NEWUP)])
sc("romfiler-listing-is-a-directory", R, [rm(f"{UTILS}/FILES.BBS"), mkdir(f"{UTILS}/FILES.BBS")])
sc("echofiler-listing-is-a-directory", E, [rm(f"{SDN}/FILES.BBS"), mkdir(f"{SDN}/FILES.BBS")])
sc("romfiler-listing-unreadable", R, [chmod(f"{UTILS}/FILES.BBS", 0)])
sc("echofiler-listing-unreadable", E, [chmod(f"{SDN}/FILES.BBS", 0)])
sc("romfiler-listed-file-unreadable-dir", R, after_chown=[chmod(GAMES, 0o644)])
sc("journal-is-a-directory", [R, f"shelver 2 '{DATA}'"], [mkdir(f"{D}/BBSTOOLS.JNL")])
sc("journal-is-a-symlink", R, [symlink(f"{D}/bbstools.jnl", "../../../elsewhere")])
sc("journal-torn", [R, f"shelver 2 '{DATA}'"],
   [wr(f"{D}/BBSTOOLS.JNL", "BBSJNL3\0\x10\0\0\0torn")])
sc("journal-earlier-release", [E, f"shelver 2 '{DATA}'"],
   [wr(f"{D}/BBSTOOLS.JNL", "BBSJNL2\0" + "\0" * 24)])
sc("journal-empty-file", R, [wr(f"{D}/BBSTOOLS.JNL", "")])
group("kills, signals and the lock")
KILL_MODES = ("tty", "notty")
sc("killed-romfiler-then-rerun", [killed_at(R, f"{D}/UTILS.DIR", WRITES), R], modes=KILL_MODES)
sc("killed-romfiler-second-base", [killed_at(R, f"{D}/GAMES.DIR", WRITES), f"shelver 2-3 '{DATA}'"],
   modes=KILL_MODES)
sc("killed-echofiler-then-rerun", [killed_at(E, f"{D}/SDNTOOLS.DIR", WRITES), E], modes=KILL_MODES)
sc("killed-echofiler-erasing", [killed_at(E, f"{SDN}/FILES.BBS", ERASES), E], modes=KILL_MODES)
sc("killed-echofiler-dir-in-path", [killed_at(E, f"{NEWUP}/NEWUP.DIR", WRITES),
                                    f"echofiler --dry-run 3 10 '{DATA}'", E], modes=KILL_MODES)
sc("killed-echofiler-tic-erasing", [
    killed_at(f"echofiler --listing=tic 3 10 '{DATA}'", f"{SDN}/A.TIC", ERASES),
    f"echofiler --listing=tic 3 10 '{DATA}'"], TIC_SETUP, modes=KILL_MODES)
sc("killed-shelver-then-rerun", [R, killed_at(f"shelver 2-3 '{DATA}' s255", f"{D}/GAMES.DIR",
                                              WRITES), f"shelver 2-3 '{DATA}' s255"],
   modes=KILL_MODES)
sc("killed-shelver-acs", [killed_at(f"shelver 2 '{DATA}' s255", f"{D}/FBASES.DAT", WRITES),
                          f"shelver --dry-run 2 '{DATA}'", f"shelver 2 '{DATA}'"], modes=KILL_MODES)
sc("killed-then-dry-run", [killed_at(R, f"{D}/UTILS.DIR", WRITES),
                           f"romfiler --dry-run 1 10 '{DATA}'", f"bbsdump '{DATA}\\UTILS.DIR'"],
   modes=KILL_MODES)
sc("killed-then-base-changed", [killed_at(R, f"{D}/UTILS.DIR", WRITES), step(
    R, before=[append(f"{D}/EXTENDED.DAT", "\0" * 300)])], modes=KILL_MODES)
sc("killed-then-installation-copied", [killed_at(E, f"{D}/SDNTOOLS.DIR", WRITES), step(
    E, before=[copy_anew(f"{D}/FBASES.DAT")]), f"shelver 4 '{DATA}'"], modes=KILL_MODES)
sc("killed-then-journal-unreadable", [killed_at(R, f"{D}/UTILS.DIR", WRITES), step(
    R, before=[chmod(f"{D}/BBSTOOLS.JNL", 0)])], modes=KILL_MODES)
sc("signal-term-romfiler", [injected(R, f"{D}/UTILS.DIR", WRITES, "signal=TERM"), R],
   modes=KILL_MODES)
sc("signal-hup-echofiler-erasing", [injected(E, f"{SDN}/FILES.BBS", ERASES, "signal=HUP"), E],
   modes=KILL_MODES)
sc("signal-int-shelver", [R, injected(f"shelver 2-3 '{DATA}' s255", f"{D}/GAMES.DIR", WRITES,
                                      "signal=INT")], modes=KILL_MODES)
sc("signal-int-echofiler", [injected(E, f"{D}/SDNTOOLS.DIR", WRITES, "signal=INT")],
   modes=KILL_MODES)
group("injected failures (strace)")
sc("disk-full-romfiler-dir", [injected(R, f"{D}/GAMES.DIR", WRITES, "error=ENOSPC"), R])
sc("disk-full-romfiler-extended", [injected(R, f"{D}/EXTENDED.DAT", WRITES, "error=ENOSPC")])
sc("io-error-echofiler-erase", [injected(E, f"{NEWUP}/FILES.BBS", ERASES, "error=EIO"), E])
sc("io-error-echofiler-listing-read", [injected(E, f"{SDN}/FILES.BBS", ("read", "pread64"),
                                                "error=EIO")])
sc("disk-full-shelver", [R, injected(f"shelver 1-3 '{DATA}' s255", f"{D}/GAMES.DIR", WRITES,
                                     "error=ENOSPC"), f"shelver 1-3 '{DATA}'"])
sc("disk-full-shelver-acs", [injected(f"shelver 2 '{DATA}' s255", f"{D}/FBASES.DAT", WRITES,
                                      "error=ENOSPC")])
sc("disk-full-journal", [injected(R, f"{D}/BBSTOOLS.JNL", WRITES, "error=ENOSPC"),
                         injected(f"shelver 1 '{DATA}'", f"{D}/BBSTOOLS.JNL", WRITES,
                                  "error=ENOSPC", when=2)])
group("the lock")
sc("lock-held-romfiler-waits", step(R, hold_lock=f"{D}/FBASES.DAT"), modes=("tty", "files"))
sc("lock-held-shelver-waits", step(f"shelver --offline 1-3 '{DATA}'", hold_lock=f"{D}/FBASES.DAT"),
   modes=("tty", "files"))

# ---------------------------------------------------------------------------------------------
group("drives, paths and console")
sc("romfiler-no-drive-d", step(R, {"DOS_DRIVE_D": None}))
sc("romfiler-drive-d-missing-folder", step(R, {"DOS_DRIVE_D": "{ROOT}/nocd"}))
sc("echofiler-drive-c-without-path", step(E, {"DOS_DRIVE_C": "{ROOT}/d"}))
sc("shelver-bbsdump-no-drive-c", [step(f"shelver 1 '{DATA}'", {"DOS_DRIVE_C": None}),
                                  step(f"bbsdump '{DATA}\\FBASES.DAT'", {"DOS_DRIVE_C": None})])
sc("romfiler-host-data-path", "romfiler 1 10 {ROOT}/c/BBS/DATA/")
sc("shelver-host-data-path-lower-case", "shelver 1-3 {ROOT}/c/bbs/data s1")
sc("echofiler-dos-path-lower-case-trailing", r"echofiler 3 10 'c:\bbs\data\'")
sc("romfiler-console-variants", [step(R, {"NO_COLOR": "1"}), step(R, {"LANG": "C"}),
                                 step(R, {"BBS_CODEPAGE": "866"}),
                                 step(R, {"BBS_CODEPAGE": "none", "LC_ALL": "C.UTF-8"})])
sc("echofiler-term-dumb", step(E, {"TERM": "dumb"}))
sc("shelver-codepage-bad", step(f"shelver 2-3 '{DATA}'", {"BBS_CODEPAGE": "850"}))
sc("echofiler-many-progress-lines", E,
   [lambda root: [(root / SDN / f"F{i:05d}.ZIP").write_bytes(b"z" * i) for i in range(1, 400)],
    lambda root: (root / SDN / "FILES.BBS").write_bytes(b"".join(
        b"F%05d.ZIP    file number %d%s\r\n" % (i, i, b" long" * (i % 13)) for i in range(1, 400)))])

# ---------------------------------------------------------------------------------------------
group("second runs")
sc("romfiler-twice", [R, R])
sc("echofiler-twice", [E, E])
sc("shelver-twice-gives-back", [f"shelver 1-3 '{DATA}' s255", f"shelver 1-3 '{DATA}' s20"])
sc("echofiler-then-romfiler-unlisted", [E, f"romfiler --unlisted 1 10 '{DATA}' 4-5"])
