#!/usr/bin/python3
"""Runs a job and checks that every command it ran comes with its own setup.

A development machine carries packages a fresh Debian 12 machine does not
(brought by some Recommends, or installed by hand), so a script or test that
calls a command from one of them passes here and fails for a new user. This
runs the job with the kernel's process accounting on (accton) and as the
reaper of every process it leaves behind, so that each process the job
started, daemons included, is recorded as its descendant. Afterwards it finds
each one's executable on the standard PATH and asks which Debian package ships
it. That package must be on a fresh machine after `tools/setup.sh JOB`: in the
base system (the essential and required packages and their dependencies, plus
apt, git and ca-certificates, which cloning needs) or among what apt would
install for the job's packages without recommends, simulated against that
base.

Usage: check-setup.py run JOB [--summary LOG] -- COMMAND...
           runs COMMAND, then checks it; a nested run (the demo inside the
           test command) checks its own part against its own job
       check-setup.py check --acct FILE --job-pid PID --job JOB [--packages "p1 p2 ..."] [--verbose]
Exit status: the command's when it failed, else 1 when a command is not
covered, else 0. Without root or accton the command runs unchecked.
"""

import argparse
import ctypes
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The PATH a fresh root shell has; commands are looked up where it looks.
FRESH_PATH = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]
BASE_EXTRA = ["apt", "git", "ca-certificates"]

# struct acct_v3 (linux/acct.h): 64 bytes a record.
ACCT_V3 = struct.Struct("<BBHIIIIIIf8H16s")
AFORK = 0x01  # forked but never called exec: the name is the parent's
COMM_LENGTH = 15


def fail(message, code=2):
    print(f"check-setup: {message}", file=sys.stderr)
    sys.exit(code)


def read_accounting(path):
    """(pid, ppid, name, forked_only) for every process that ended."""
    records = []
    with open(path, "rb") as f:
        data = f.read()
    for offset in range(0, len(data) - ACCT_V3.size + 1, ACCT_V3.size):
        fields = ACCT_V3.unpack_from(data, offset)
        flag, version, pid, ppid, comm = fields[0], fields[1], fields[6], fields[7], fields[18]
        if version != 3:
            fail(f"{path}: not a version 3 accounting file")
        name = comm.split(b"\0", 1)[0].decode("utf-8", "replace")
        records.append((pid, ppid, name, bool(flag & AFORK)))
    return records


def descendants(records, root):
    parent = {}
    for pid, ppid, _, _ in records:
        parent[pid] = ppid
    memo = {root: True}

    def below(pid, depth=0):
        if pid in memo:
            return memo[pid]
        if pid not in parent or depth > 10000 or pid <= 1:
            return False
        memo[pid] = below(parent[pid], depth + 1)
        return memo[pid]

    return [r for r in records if r[0] != root and below(r[1])]


def read_status(path="/var/lib/dpkg/status"):
    """Installed packages: name -> (stanza text, fields)."""
    packages, provided = {}, {}
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in text.split("\n\n"):
        fields = {}
        for line in stanza.split("\n"):
            m = re.match(r"^([A-Za-z-]+): ?(.*)", line)
            if m:
                fields[m.group(1)] = m.group(2)
        if "install ok installed" not in fields.get("Status", ""):
            continue
        packages[fields["Package"]] = (stanza, fields)
        for p in fields.get("Provides", "").split(","):
            p = p.strip().split(" ")[0].split(":")[0]
            if p:
                provided.setdefault(p, []).append(fields["Package"])
    return packages, provided


def base_system(packages, provided):
    """What debootstrap's minimal variant installs, closed over dependencies."""
    seeds = [n for n, (_, f) in packages.items() if f.get("Essential") == "yes" or f.get("Priority") == "required"]
    seeds += BASE_EXTRA
    kept, todo = set(), list(seeds)
    while todo:
        name = todo.pop()
        if name in kept or name not in packages:
            continue
        kept.add(name)
        fields = packages[name][1]
        for field in ("Depends", "Pre-Depends"):
            for group in fields.get(field, "").split(","):
                for alternative in group.split("|"):
                    a = alternative.strip().split(" ")[0].split(":")[0]
                    candidates = [a] if a in packages else provided.get(a, [])
                    if candidates:
                        todo.append(candidates[0])
                        break
    return kept


def simulated_install(packages, base, wanted):
    """What apt would install for `wanted` on the base system, recommends left out."""
    with tempfile.NamedTemporaryFile("w", suffix=".status", delete=False) as f:
        f.write("\n\n".join(packages[n][0] for n in sorted(base)) + "\n\n")
        status = f.name
    try:
        result = subprocess.run(
            ["apt-get", "-s", "-o", f"Dir::State::status={status}", "-o", "Debug::NoLocking=1",
             "-o", "APT::Install-Recommends=false", "install"] + wanted,
            capture_output=True, text=True)
    finally:
        os.unlink(status)
    if result.returncode != 0:
        fail("apt cannot resolve the job's packages on a fresh system (run apt-get update?):\n"
             + result.stdout[-2000:] + result.stderr[-2000:])
    return {line.split()[1] for line in result.stdout.splitlines() if line.startswith("Inst ")}


def package_owners():
    """Path -> package, from dpkg's file lists."""
    owners = {}
    info = "/var/lib/dpkg/info"
    for entry in os.listdir(info):
        if not entry.endswith(".list"):
            continue
        package = entry[:-len(".list")].split(":")[0]
        with open(os.path.join(info, entry), encoding="utf-8", errors="replace") as f:
            for line in f:
                owners.setdefault(line.rstrip("\n"), package)
    return owners


def merged_usr_forms(path):
    """Debian 12 merges /bin into /usr/bin; dpkg may have recorded either."""
    forms = {path}
    for short in ("/bin/", "/sbin/", "/lib/"):
        if path.startswith("/usr" + short):
            forms.add(path[len("/usr"):])
        elif path.startswith(short):
            forms.add("/usr" + path)
    return forms


def executables_named(name):
    """Files on the fresh PATH that a process of this accounting name ran."""
    found = []
    for folder in FRESH_PATH:
        if not os.path.isdir(folder):
            continue
        if len(name) >= COMM_LENGTH:  # the kernel keeps the first 15 characters
            matches = [e for e in os.listdir(folder) if e.startswith(name)]
        else:
            matches = [name] if os.path.exists(os.path.join(folder, name)) else []
        for m in matches:
            path = os.path.join(folder, m)
            if os.access(path, os.X_OK) and not os.path.isdir(path):
                found.append(path)
    return found


def owner_of(path, owners):
    for candidate in (path, os.path.realpath(path)):
        for form in merged_usr_forms(candidate):
            if form in owners:
                return owners[form]
    return None


def check(acct, job_pid, job, package_list=None, verbose=False, skip_pids=()):
    """Prints what the job ran and returns the number of commands a fresh machine lacks."""
    if package_list is not None:
        wanted = package_list.split()
    else:
        wanted = subprocess.run(["bash", os.path.join(HERE, "setup.sh"), "--list", job],
                                capture_output=True, text=True, check=True).stdout.split()

    records = [r for r in descendants(read_accounting(acct), job_pid) if r[0] not in skip_pids]
    if not records:
        fail(f"no process of the job (pid {job_pid}) in {acct}: was accounting on?")
    packages, provided = read_status()
    base = base_system(packages, provided)
    fresh = base | simulated_install(packages, base, wanted)
    owners = package_owners()

    names = sorted({name for _, _, name, forked_only in records if not forked_only and name})
    missing, unknown = [], []
    for name in names:
        paths = executables_named(name)
        if not paths:
            unknown.append(name)  # the build's own programs, compilers' helpers, renamed processes
            continue
        sources = [(p, owner_of(p, owners)) for p in paths]
        if any(package in fresh for _, package in sources):
            if verbose:
                print(f"  ok: {name} ({', '.join(sorted({pk for _, pk in sources if pk in fresh}))})")
            continue
        missing.append((name, sources))

    print(f"check-setup ({job}): {len(records)} processes, {len(names)} commands: "
          f"{len(names) - len(unknown) - len(missing)} from the job's packages, {len(unknown)} not on PATH "
          f"(the build's own programs), {len(missing)} missing on a fresh machine")
    if verbose and unknown:
        print("  not on PATH: " + " ".join(unknown))
    for name, sources in missing:
        where = "; ".join(f"{p} from {pk or 'no Debian package'}" for p, pk in sources)
        print(f"  MISSING: {name}: {where} -- not brought by `tools/setup.sh {job}` to a fresh Debian 12")
    return len(missing)


def reprint_summary(log):
    """CTest's closing summary again, so that it stays the last thing a run prints."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return
    starts = [i for i, line in enumerate(lines) if re.search(r"tests passed, \d+ tests? failed out of", line)]
    if starts:
        print("\n".join(lines[starts[-1]:]))


def run(job, command, summary=None):
    acct = os.environ.get("VI1_SETUP_CHECK_ACCT")
    owner = False
    own_pids = set()
    if acct is None:
        if os.geteuid() != 0 or not shutil.which("accton"):
            print("check-setup: commands not checked (needs root and accton: tools/setup.sh test)")
            return subprocess.call(command)
        acct = os.path.abspath(os.path.join(HERE, "..", "build", "setup-check.pacct"))
        os.makedirs(os.path.dirname(acct), exist_ok=True)
        open(acct, "wb").close()
        switch = subprocess.Popen(["accton", acct], stdout=subprocess.DEVNULL)
        if switch.wait() != 0:
            fail("accton could not turn process accounting on")
        own_pids.add(switch.pid)  # the check's own tool, not the job's
        owner = True

    # Processes the job leaves behind (a virtual X server, a service) are
    # re-parented to this one instead of init, so they count as the job's.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        env = dict(os.environ, VI1_SETUP_CHECK_ACCT=acct)
        child = subprocess.Popen(command, env=env)
        status = child.wait()
        # Reap what is left; a straggler gets a few seconds to end.
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.1)
    finally:
        if owner:
            switch = subprocess.Popen(["accton", "off"], stdout=subprocess.DEVNULL)
            switch.wait()
            own_pids.add(switch.pid)

    missing = check(acct, os.getpid(), job, skip_pids=own_pids)
    if summary:
        reprint_summary(summary)
    if status != 0:
        return status
    return 1 if missing else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        if "--" not in sys.argv:
            fail("run needs a command after --")
        split = sys.argv.index("--")
        parser = argparse.ArgumentParser(prog="check-setup.py run")
        parser.add_argument("job", choices=["demo", "test"])
        parser.add_argument("--summary", help="a CTest log whose closing summary is printed again at the end")
        args = parser.parse_args(sys.argv[2:split])
        command = sys.argv[split + 1:]
        if not command:
            fail("run needs a command after --")
        return run(args.job, command, args.summary)

    parser = argparse.ArgumentParser(prog="check-setup.py check")
    parser.add_argument("mode", choices=["check"])
    parser.add_argument("--acct", required=True)
    parser.add_argument("--job-pid", type=int, required=True)
    parser.add_argument("--job", choices=["demo", "test"], required=True)
    parser.add_argument("--packages", help="the job's packages instead of tools/setup.sh --list JOB")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    return 1 if check(args.acct, args.job_pid, args.job, args.packages, args.verbose) else 0


if __name__ == "__main__":
    sys.exit(main())
