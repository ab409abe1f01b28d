#!/usr/bin/env python3
"""Compares two builds of romfiler, echofiler, shelver and bbsdump, byte for byte.

For every scenario (scenarios.py): a sample installation is written once with OLD's mksample and
set up; then for each mode, for OLD and then NEW, a fresh copy of it is laid at one and the same
path, the scenario's command lines are run there, and what they left is recorded:

  tty    under a pseudo-terminal (80x25) that is the controlling terminal: the console's bytes
         (colours, clears, progress lines, stdout and stderr mixed as a user sees them)
  files  the same terminal, but stdout and stderr to files of their own
  notty  no controlling terminal (a new session), stdin /dev/null, stdout and stderr to files

and after the last command the whole tree: every path, its type, its permission bits, every
file's bytes and every link's target. A journal (BBSTOOLS.JNL in any case) is compared apart:
its length and its bytes outside 12-15 (the nonce); other differing bytes (checksums seeded by
the nonce, the host's inode numbers) are noted for a human look, not counted.

Both sides of a scenario run at the same path, one after the other, so host paths on the screen
are the same; the day is read before OLD and after NEW, and a scenario that straddles midnight is
run again. As root, the programs run as nobody (uid 65534), so that chmod 000 means something.
"""

import argparse
import concurrent.futures
import difflib
import errno
import fcntl
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

import scenarios as S

PROGRAMS = ("romfiler", "echofiler", "shelver", "bbsdump")
COMMAND_TIMEOUT = 60.0
RUN_AS = 65534 if os.geteuid() == 0 else None


def base_env(root, bindir):
    return {
        "PATH": f"{bindir}:/usr/bin:/bin",
        "HOME": str(root),
        "TERM": "xterm",
        "LANG": "C.UTF-8",
        "TZ": "UTC",
        "DOS_DRIVE_C": f"{root}/c",
        "DOS_DRIVE_D": f"{root}/d",
    }


def expand(text, root):
    return text.replace("{ROOT}", str(root))


def drop_privileges():
    if RUN_AS is not None:
        os.setgroups([])
        os.setgid(RUN_AS)
        os.setuid(RUN_AS)


def run_pty(argv, env, cwd, out_path=None, err_path=None, lock_path=None):
    """Runs argv on a new pseudo-terminal; returns (console bytes, exit code). With lock_path, that
    file is held locked (flock) until the console says the run waits for it."""
    lock_fd = None
    if lock_path:
        lock_fd = os.open(lock_path, os.O_RDONLY)
        fcntl.flock(lock_fd, fcntl.LOCK_EX)
    out_fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if out_path else None
    err_fd = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if err_path else None
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            if out_fd is not None:
                os.dup2(out_fd, 1)
            if err_fd is not None:
                os.dup2(err_fd, 2)
            os.chdir(cwd)
            drop_privileges()
            os.execvpe(argv[0], argv, env)
        except BaseException as error:  # noqa: BLE001 - the child must never return
            os.write(2, f"compare: cannot run {argv[0]}: {error}\n".encode())
        os._exit(127)
    for fd in (out_fd, err_fd):
        if fd is not None:
            os.close(fd)
    console = bytearray()
    deadline = time.monotonic() + COMMAND_TIMEOUT
    timed_out = False
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            timed_out = True
            os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + 5
            continue
        ready, _, _ = select.select([master], [], [], min(left, 1.0))
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError as error:
            if error.errno == errno.EIO:
                break
            raise
        if not chunk:
            break
        console += chunk
        if lock_fd is not None and b"Waiting for another run" in console:
            os.close(lock_fd)
            lock_fd = None
    if lock_fd is not None:
        os.close(lock_fd)
    os.close(master)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return bytes(console), ("timeout" if timed_out else code)


def run_notty(argv, env, cwd, out_path, err_path):
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        try:
            proc = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, start_new_session=True, timeout=COMMAND_TIMEOUT,
                                  user=RUN_AS, group=RUN_AS,
                                  extra_groups=[] if RUN_AS is not None else None,
                                  executable=shutil.which(argv[0], path=env["PATH"]) or argv[0])
            return proc.returncode
        except subprocess.TimeoutExpired:
            return "timeout"
        except OSError as error:  # the program could not be started at all
            err.write(f"compare: cannot run {argv[0]}: {error}\n".encode())
            return "not started"


# ---------------------------------------------------------------------------------------------
# The tree afterwards

def is_journal(rel):
    return os.path.basename(rel).upper() == "BBSTOOLS.JNL"


def snapshot(root):
    """Every path under root: (kind, permission bits, sha256 or link target, size)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            perm = oct(st.st_mode & 0o7777)
            if os.path.islink(path):
                tree[rel] = ("link", perm, os.readlink(path), 0)
            elif os.path.isdir(path):
                tree[rel] = ("dir", perm, "", 0)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                if is_journal(rel):
                    masked = data[:12] + b"\0\0\0\0" + data[16:]
                    tree[rel] = ("journal", perm, hashlib.sha256(masked).hexdigest(), len(data),
                                 hashlib.sha256(data).hexdigest())
                else:
                    tree[rel] = ("file", perm, hashlib.sha256(data).hexdigest(), len(data))
            else:
                tree[rel] = ("special", perm, oct(st.st_mode), 0)
    return tree


def journal_identity_offsets(data):
    """The offsets of the host's device and inode numbers in a journal's body (which differ
    between two copies of one tree), as far as the body can be read; see journal_format.h."""
    found = set()
    try:
        at = 20
        kind = data[at]
        at += 5
        record_length = int.from_bytes(data[at:at + 4], "little")
        at += 4 + record_length + 1
        found.update(range(at, at + 16))  # FBASES.DAT's device and inode
        at += 16
        if kind in (1, 3):  # appending, and a batch that bases join
            count = data[at]
            at += 1
            for _ in range(count):
                at += 2
                found.update(range(at, at + 16))
                at += 16 + 8
                tail = int.from_bytes(data[at:at + 4], "little")
                at += 4 + tail
        elif kind == 2:
            at += 1
            found.update(range(at, at + 16))
    except IndexError:
        pass
    return found


def journal_verdict(a, b):
    """(difference or None, note or None) for two journals of the same length. The header's
    checksum, the host's inode numbers and what follows the body (the announcements' and
    blocks' nonce-seeded checksums and page digests) may differ; the body may not."""
    identity = journal_identity_offsets(a) & journal_identity_offsets(b)
    body_end = 20 + int.from_bytes(a[8:12], "little")
    offsets = [i for i in range(len(a)) if a[i] != b[i] and not 12 <= i < 20]
    in_body = [i for i in offsets if i < body_end and i not in identity]
    if in_body:
        return (f"bytes {in_body[:8]}{'...' if len(in_body) > 8 else ''} of its header and body "
                "differ (neither nonce, checksum nor inode numbers)", None)
    return None, ("same length and bytes but for the nonce, the header's checksum, the host's "
                  "inode numbers and what follows the body (nonce-seeded checksums and page "
                  "digests; its other bytes there are for a human look)")


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def compare_trees(old_tree, new_tree, old_root, new_root):
    """(differences, notes): lists of one-line texts."""
    diffs, notes = [], []
    for rel in sorted(set(old_tree) | set(new_tree)):
        o, n = old_tree.get(rel), new_tree.get(rel)
        if o is None:
            diffs.append(f"tree: {rel} only in NEW")
            continue
        if n is None:
            diffs.append(f"tree: {rel} only in OLD")
            continue
        if o[0] != n[0]:
            diffs.append(f"tree: {rel} is a {o[0]} in OLD, a {n[0]} in NEW")
            continue
        if o[1] != n[1]:
            diffs.append(f"tree: {rel} mode {o[1]} in OLD, {n[1]} in NEW")
        if o[0] == "journal":
            if o[3] != n[3]:
                diffs.append(f"journal: {rel} is {o[3]} bytes in OLD, {n[3]} in NEW")
            elif o[2] != n[2]:
                a = (Path(old_root) / rel).read_bytes()
                b = (Path(new_root) / rel).read_bytes()
                difference, note = journal_verdict(a, b)
                if difference:
                    diffs.append(f"journal: {rel}: {difference}")
                else:
                    notes.append(f"journal {rel}: {note}")
        elif o[2] != n[2] or o[3] != n[3]:
            if o[0] == "file":
                a = (Path(old_root) / rel).read_bytes()
                b = (Path(new_root) / rel).read_bytes()
                diffs.append(f"tree: {rel} differs ({len(a)} bytes in OLD, {len(b)} in NEW, "
                             f"first at byte {first_difference(a, b)})")
            else:
                diffs.append(f"tree: {rel} differs ({o[2]} in OLD, {n[2]} in NEW)")
    return diffs, notes


# ---------------------------------------------------------------------------------------------
# One side of one scenario in one mode

def run_side(scenario, mode, bindir, pristine, work, outdir):
    """Lays a fresh copy at work, runs the steps, moves the tree into outdir/tree."""
    if os.path.lexists(work):
        subprocess.run(["rm", "-rf", str(work)], check=True)
    subprocess.run(["cp", "-a", str(pristine), str(work)], check=True)
    outdir.mkdir(parents=True)
    results = []
    for index, step in enumerate(scenario.steps):
        env = base_env(work, bindir)
        for key, value in step.env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = expand(value, work)
        argv = [expand(word, work) for word in step.wrap + step.argv]
        lock = expand("{ROOT}/" + step.hold_lock, work) if step.hold_lock else None
        cwd = expand(step.cwd, work) if step.cwd else str(work)
        for action in step.before:
            action(Path(work))
        record = {}
        stem = outdir / f"step{index}"
        if mode == "tty":
            console, code = run_pty(argv, env, cwd, lock_path=lock)
            record["console"] = console
        elif mode == "files":
            console, code = run_pty(argv, env, cwd, f"{stem}.stdout", f"{stem}.stderr", lock)
            record["console"] = console
            record["stdout"] = Path(f"{stem}.stdout").read_bytes()
            record["stderr"] = Path(f"{stem}.stderr").read_bytes()
        else:
            code = run_notty(argv, env, cwd, f"{stem}.stdout", f"{stem}.stderr")
            record["stdout"] = Path(f"{stem}.stdout").read_bytes()
            record["stderr"] = Path(f"{stem}.stderr").read_bytes()
        record["exit"] = code
        for what in ("console",):
            if what in record:
                Path(f"{stem}.{what}").write_bytes(record[what])
        Path(f"{stem}.exit").write_text(f"{code}\n")
        Path(f"{stem}.argv").write_text(" ".join(argv) + "\n")
        results.append(record)
    tree = snapshot(work)
    os.rename(work, outdir / "tree")
    with open(outdir / "tree.txt", "w") as f:
        for rel, entry in tree.items():
            f.write(f"{rel}\t{entry[0]}\t{entry[1]}\t{entry[3]}\t{entry[2]}\n")
    return results, tree


def visible(data):
    """Bytes as lines for a human diff: escapes and controls shown, CR as a line end."""
    text = data.decode("latin-1")
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\n":
            out.append("\\n\n")
        elif ch == "\r":
            out.append("\\r")
        elif c == 27:
            out.append("\\e")
        elif c < 32 or c == 127:
            out.append(f"\\x{c:02x}")
        else:
            out.append(ch)
    return "".join(out).splitlines(keepends=True)


RUNTIME_ERROR_AT = re.compile(rb"(Runtime error \d{3} at )[0-9A-F]{4}:[0-9A-F]{4}\.")


def describe_bytes_diff(label, a, b):
    at = first_difference(a, b)
    if RUNTIME_ERROR_AT.sub(rb"\1SSSS:OOOO.", a) == RUNTIME_ERROR_AT.sub(rb"\1SSSS:OOOO.", b):
        # The programs derive SSSS:OOOO from the source file, line and column of the failing
        # call, so moving that call's code changes it.
        return (f"{label} differs only in the address of its Runtime error report: OLD "
                f"{a[at - 9:at + 10]!r} NEW {b[at - 9:at + 10]!r}")
    return (f"{label} differs ({len(a)} bytes in OLD, {len(b)} in NEW, first at byte {at}: "
            f"OLD {a[max(0, at - 10):at + 20]!r} NEW {b[max(0, at - 10):at + 20]!r})")


def dump_differing_records(diffs, old_bin, old_root, new_root, into, mode):
    """For each BBS data file that differs, OLD's bbsdump of both sides, diffed, in diff.txt."""
    for line in diffs:
        if not line.startswith("tree: ") or " differs (" not in line:
            continue
        rel = line[len("tree: "):line.index(" differs (")]
        if not rel.upper().endswith((".DIR", ".DAT")):
            continue
        shown = []
        for root in (old_root, new_root):
            dump = subprocess.run([f"{old_bin}/bbsdump", str(Path(root) / rel)],
                                  capture_output=True, env={"PATH": "/usr/bin:/bin"})
            shown.append((dump.stdout + dump.stderr).decode("latin-1").splitlines(keepends=True))
        with open(into, "a") as f:
            f.write(f"==== {mode} {rel} as bbsdump shows it (--- OLD, +++ NEW)\n")
            f.writelines(difflib.unified_diff(shown[0], shown[1], "OLD", "NEW"))


def run_scenario(args):
    try:
        return run_scenario_unguarded(args)
    except Exception as error:  # noqa: BLE001 - one scenario's fault must not end the others
        number = args[0]
        return S.SCENARIOS[number].name, "ERROR", [f"harness fault: {error!r}"], []


def run_scenario_unguarded(args):
    number, old_bin, new_bin, tmp_root, keep_root, index, keep_all = args
    scenario = S.SCENARIOS[number]
    base = Path(tmp_root) / f"{index:03d}"
    for attempt in range(3):
        if base.exists():
            subprocess.run(["rm", "-rf", str(base)], check=True)
        base.mkdir(mode=0o755)
        os.chmod(base, 0o755)
        pristine = base / "pristine"
        made = subprocess.run([f"{old_bin}/mksample", str(pristine)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if made.returncode != 0:
            return scenario.name, "ERROR", [f"mksample failed: {made.stderr.decode()}"], []
        for action in scenario.setup:
            action(pristine)
        if RUN_AS is not None:
            subprocess.run(["chown", "-R", "-h", f"{RUN_AS}:{RUN_AS}", str(pristine)], check=True)
        for action in scenario.after_chown:
            action(pristine)
        work = base / "w"
        day_before = time.strftime("%Y%m%d", time.gmtime())
        diffs, notes = [], []
        for mode in scenario.modes:
            old_results, old_tree = run_side(scenario, mode, old_bin, pristine, work,
                                             base / f"old.{mode}")
            new_results, new_tree = run_side(scenario, mode, new_bin, pristine, work,
                                             base / f"new.{mode}")
            for i, (o, n) in enumerate(zip(old_results, new_results)):
                for what in ("exit", "console", "stdout", "stderr"):
                    if what in o and o[what] != n[what]:
                        if what != "exit" and not scenario.steps[i].compare_output:
                            # A killed run's screen ends wherever its buffered output was when
                            # the kill came, which depends on the machine's load: one side's
                            # must be the start of the other's.
                            if o[what].startswith(n[what]) or n[what].startswith(o[what]):
                                continue
                            diffs.append(f"{mode} step {i} (killed, neither is the start of the "
                                         "other): " + describe_bytes_diff(what, o[what], n[what]))
                        elif what == "exit":
                            diffs.append(f"{mode} step {i}: exit code {o[what]} in OLD, "
                                         f"{n[what]} in NEW")
                        else:
                            diffs.append(f"{mode} step {i}: " +
                                         describe_bytes_diff(what, o[what], n[what]))
                            with open(base / "diff.txt", "a") as f:
                                f.write(f"==== {mode} step {i} {what} (--- OLD, +++ NEW)\n")
                                f.writelines(difflib.unified_diff(
                                    visible(o[what]), visible(n[what]), "OLD", "NEW"))
            d, nt = compare_trees(old_tree, new_tree, base / f"old.{mode}" / "tree",
                                  base / f"new.{mode}" / "tree")
            diffs += [f"{mode} {x}" for x in d]
            dump_differing_records(d, old_bin, base / f"old.{mode}" / "tree",
                                   base / f"new.{mode}" / "tree", base / "diff.txt", mode)
            notes += [f"{mode} {x}" for x in nt]
        day_after = time.strftime("%Y%m%d", time.gmtime())
        if day_before == day_after:
            break
        # Both sides must stamp the same day: run the scenario again after midnight.
    verdict = "DIFFERENT" if diffs else "same"
    if diffs or notes or keep_all:
        keep = Path(keep_root) / f"{index:03d}-{scenario.name}"
        if keep.exists():
            shutil.rmtree(keep)
        keep.parent.mkdir(parents=True, exist_ok=True)
        with open(base / "report.txt", "w") as f:
            f.write(f"{scenario.name} ({scenario.group}): {verdict}\n")
            for line in diffs + notes:
                f.write(line + "\n")
        subprocess.run(["rm", "-rf", str(work), str(pristine)], check=True)
        subprocess.run(["chmod", "-R", "u+rwX", str(base)], check=True)
        shutil.move(str(base), str(keep))
    else:
        subprocess.run(["rm", "-rf", str(base)], check=True)
    return scenario.name, verdict, diffs, notes


def describe_step(step):
    words = [f"{k}={v if v is not None else '(unset)'}" for k, v in step.env.items()]
    words += step.argv
    if step.wrap:
        words.append(f"[strace -P {step.wrap[6]} {step.wrap[-1]}]")
    if step.hold_lock:
        words.append("[FBASES.DAT held locked until it waits]")
    if step.before:
        words.insert(0, "[files changed first]")
    return " ".join(words)


def main():
    parser = argparse.ArgumentParser(
        prog="compare.sh", description="Compare two builds of the tools, byte for byte.")
    parser.add_argument("old", nargs="?", help="OLD_BIN_DIR")
    parser.add_argument("new", nargs="?", help="NEW_BIN_DIR")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("-k", "--only", action="append", default=[],
                        help="run only scenarios whose name holds this (repeatable)")
    parser.add_argument("-o", "--out", default=None,
                        help="folder for differing outputs (default bbs-compare-DATE-TIME in TMPDIR)")
    parser.add_argument("--list", action="store_true", help="list the scenarios and stop")
    parser.add_argument("--keep-all", action="store_true",
                        help="keep every scenario's outputs, the same ones too")
    args = parser.parse_args()

    chosen = [s for s in S.SCENARIOS if not args.only or any(k in s.name for k in args.only)]
    if args.list:
        group = None
        for s in S.SCENARIOS:
            if s.group != group:
                group = s.group
                print(f"\n[{group}]")
            print(f"  {s.name:38} {' ; '.join(describe_step(st) for st in s.steps)}")
        print(f"\n{len(S.SCENARIOS)} scenarios")
        return 0
    if not args.old or not args.new:
        parser.error("OLD_BIN_DIR and NEW_BIN_DIR are needed")
    old_bin, new_bin = os.path.abspath(args.old), os.path.abspath(args.new)
    if not shutil.which("strace"):
        print("compare: strace is needed for the kill, signal and fault scenarios "
              "(apt-get install strace)", file=sys.stderr)
        return 2
    for bindir in (old_bin, new_bin):
        for program in PROGRAMS + (("mksample",) if bindir == old_bin else ()):
            if not os.access(f"{bindir}/{program}", os.X_OK):
                print(f"compare: {bindir}/{program} is missing", file=sys.stderr)
                return 2
    # Both sides failing to start alike would look "same": each program must answer --version
    # as the user the scenarios run as.
    with tempfile.TemporaryDirectory() as probe:
        os.chmod(probe, 0o755)
        for bindir in (old_bin, new_bin):
            for program in PROGRAMS:
                code = run_notty([program, "--version"], base_env(probe, bindir), probe,
                                 f"{probe}/out", f"{probe}/err")
                if code != 0:
                    print(f"compare: {bindir}/{program} --version ended with {code}"
                          + (f" when run as uid {RUN_AS} (as root the programs run as nobody: "
                             "their folder and every folder above it must let others in)"
                             if RUN_AS is not None else "") + ": "
                          + Path(f"{probe}/err").read_text(errors="replace").strip(),
                          file=sys.stderr)
                    return 2
    keep_root = Path(args.out) if args.out else Path(tempfile.gettempdir()) / (
        "bbs-compare-" + time.strftime("%Y%m%d-%H%M%S"))
    tmp_root = tempfile.mkdtemp(prefix="bbscmp.")
    os.chmod(tmp_root, 0o755)
    started = time.monotonic()
    counts = {"same": 0, "DIFFERENT": 0, "ERROR": 0}
    noted = 0
    print(f"OLD {old_bin}\nNEW {new_bin}\n{len(chosen)} scenarios, {args.jobs} at a time")
    try:
        jobs = [(S.SCENARIOS.index(s), old_bin, new_bin, tmp_root, str(keep_root), i, args.keep_all)
                for i, s in enumerate(chosen)]
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            for name, verdict, diffs, notes in pool.map(run_scenario, jobs):
                counts[verdict] += 1
                line = f"{verdict:9} {name}"
                if diffs:
                    line += ": " + "; ".join(diffs[:4]) + (f" (+{len(diffs) - 4} more)"
                                                           if len(diffs) > 4 else "")
                print(line, flush=True)
                for note in notes:
                    noted += 1
                    print(f"          note: {note}", flush=True)
    finally:
        subprocess.run(["rm", "-rf", tmp_root])
    took = time.monotonic() - started
    print(f"\n{counts['same']} same, {counts['DIFFERENT']} DIFFERENT, {counts['ERROR']} errors "
          f"of {len(chosen)} scenarios in {took:.0f} s" +
          (f"; {noted} notes for a human look" if noted else ""))
    if counts["DIFFERENT"] or counts["ERROR"] or noted:
        print(f"Outputs of the scenarios that differ or have notes kept in {keep_root}")
    return 0 if counts["DIFFERENT"] == 0 and counts["ERROR"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
