#!/usr/bin/env python3
"""A companion for Zuvo's hand-off store, written from zuvo-store(5) alone.

It lists the paired devices, or waits for jobs and delivers each into a folder, one folder per
job, named as the job's entry in the inbox:

    companion.py [--store DIR] devices
    companion.py [--store DIR] run --into DIR [--consumer NAME] [--interval SECONDS]
                                   [--renew-every SECONDS] [--once]

Its claims name it (the consumer NAME): on its start it delivers again what a run of it that
was killed had claimed, so that nothing stays claimed. A delivered job is finished; a job whose
delivery fails is released, so that a later look takes it again. A long delivery renews its
claim. Python 3.11 or later, standard library only; Linux, as the store is.
"""

import argparse
import errno
import json
import os
import re
import secrets
import shutil
import socket
import stat
import sys
import time

MAX_RECORD_BYTES = 1 << 20
MAX_DEVICE_LIST_BYTES = 16 << 20
MAX_DEPTH = 64
STAGING_SUFFIX = ".partial"
RECORD = "job.json"
MARKER = ".taken"
MAX_MARKER_BYTES = 4096
TIMESTAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\Z")
# The dates that readers decode; outside them a record is unreadable.
EARLIEST, LATEST = "1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z"


class Unusable(Exception):
    """An entry, record or list that a reader passes over."""


def default_store():
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    return os.path.join(data, "group-containers", "group.app.zuvo")


def read_limited(name, limit, dir_fd=None, follow=False):
    """The bytes of the regular file `name`, at most `limit` of them; through a link only with
    `follow`."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow else os.O_NOFOLLOW)
    fd = os.open(name, flags, dir_fd=dir_fd)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise Unusable(f"{name} is not a regular file")
        if info.st_size > limit:
            raise Unusable(f"{name} is larger than {limit} bytes")
        data = bytearray()
        while len(data) <= limit:
            chunk = os.read(fd, limit + 1 - len(data))
            if not chunk:
                return bytes(data)
            data += chunk
        raise Unusable(f"{name} is larger than {limit} bytes")
    finally:
        os.close(fd)


def not_json(constant):
    raise Unusable(f"not JSON: {constant}")


def check_value(value):
    """Refuses what the format's JSON does not allow in `value`: arrays and objects nested more
    than MAX_DEPTH deep (the value itself counting as one), and strings that are not UTF-8 (an
    escaped unpaired surrogate)."""
    stack = [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, str):
            item.encode("utf-8")  # UnicodeEncodeError for a surrogate
        elif isinstance(item, (dict, list)):
            if depth > MAX_DEPTH:
                raise Unusable(f"nested more than {MAX_DEPTH} levels deep")
            children = list(item.keys()) + list(item.values()) if isinstance(item, dict) else item
            stack.extend((child, depth + (not isinstance(child, str))) for child in children)


def unique_keys(pairs):
    """An object of `pairs`, none of whose keys may come twice."""
    obj = {}
    for key, value in pairs:
        if key in obj:
            raise ValueError(f"the key {key!r} comes twice")
        obj[key] = value
    return obj


def decode(data):
    if data.startswith(b"\xef\xbb\xbf"):
        raise Unusable("not JSON: a byte-order mark before it")
    try:
        # No NaN or Infinity, no key twice in one object; numbers of any size are taken (and
        # ignored with their keys where the keys are unknown).
        value = json.loads(data.decode("utf-8"), parse_constant=not_json,
                           object_pairs_hook=unique_keys)
        check_value(value)
    except (UnicodeError, ValueError, RecursionError) as e:
        raise Unusable(f"not JSON: {e}") from None
    return value


def required(obj, key, kind):
    value = obj.get(key) if isinstance(obj, dict) else None
    if type(value) is not kind:  # bool is an int to isinstance
        raise Unusable(f"{key} is missing or not a {kind.__name__}")
    return value


def optional(obj, key, kind, absent):
    value = obj.get(key)
    if value is None:
        return absent
    if type(value) is not kind:
        raise Unusable(f"{key} is not a {kind.__name__}")
    return value


def read_devices(store):
    """The device list in file order: (id, name, connected, favorite); empty when missing or
    unreadable."""
    try:
        path = os.path.join(store, "devices.json")
        value = decode(read_limited(path, MAX_DEVICE_LIST_BYTES, follow=True))
        if type(value) is not list:
            raise Unusable("not an array")
        return [(required(d, "id", str), required(d, "name", str),
                 required(d, "connected", bool), optional(d, "favorite", bool, False))
                for d in value]
    except (OSError, Unusable):
        return []


def decode_job(data):
    record = decode(data)
    job = {key: required(record, key, kind)
           for key, kind in (("id", str), ("deviceId", str), ("createdAt", str), ("files", list))}
    created = job["createdAt"]
    if not TIMESTAMP.match(created) or not EARLIEST <= created <= LATEST:
        raise Unusable("createdAt is not a date and time YYYY-MM-DDThh:mm:ssZ")
    try:
        time.strptime(created, "%Y-%m-%dT%H:%M:%SZ")  # a real date, hours 00-23, ...
    except ValueError:
        raise Unusable("createdAt is not a date and time YYYY-MM-DDThh:mm:ssZ") from None
    if not all(type(f) is str for f in job["files"]):
        raise Unusable("files holds something other than strings")
    if any("\0" in f for f in job["files"]):
        raise Unusable("files holds a path with U+0000, which no path can hold")
    job["text"] = optional(record, "text", str, None)
    return job


def below(entry):
    """The components of the file entry `entry` below the job directory, with "." and ".."
    resolved; None when it leaves the directory or names the directory itself."""
    parts = []
    for part in entry.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(part)
    return parts or None


def open_below(dir_fd, parts, flags=os.O_RDONLY):
    """The item at the path `parts` below the directory held open as `dir_fd`, every component
    opened without following a link: nothing outside the directory can be reached through it."""
    fds = []
    try:
        at = dir_fd
        for part in parts[:-1]:
            at = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                         dir_fd=at)
            fds.append(at)
        return os.open(parts[-1], flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                       dir_fd=at)
    finally:
        for fd in fds:
            os.close(fd)


def located_files(job_fd, files):
    """The path below the job directory held open as `job_fd` of each of `files`, each a regular
    file reached by plain names, no link on the way (zuvo-store(5) lets a consumer follow none):
    raises Unusable for a job that is escaping, unreadable, or holds a link this consumer does
    not follow, all of which it leaves as they are."""
    located = []
    for entry in files:
        parts = below(entry)
        if parts is None:
            raise Unusable(f"its file {entry!r} leads outside its folder")
        try:
            fd = open_below(job_fd, parts)
        except FileNotFoundError:
            raise Unusable(f"its file {entry!r} is missing") from None
        except OSError as e:
            if e.errno in (errno.ELOOP, errno.ENOTDIR):
                raise Unusable(f"its file {entry!r} is reached through a link") from None
            raise
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise Unusable(f"its file {entry!r} isn't a regular file")
        finally:
            os.close(fd)
        located.append(parts)
    return located


def first_line(path):
    """The first line of a small file, without its line break; "" where there is none."""
    try:
        with open(path, "rb") as f:
            return f.read(512).split(b"\n", 1)[0].decode(errors="replace")
    except OSError:
        return ""


def claimer():
    """This process, as a claim marker names it (see zuvo-store(5), CLAIM MARKERS)."""
    pid = os.getpid()
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        started = int(fields[19])  # the 22nd field; the split began at the third
    except (OSError, IndexError, ValueError):
        started = 0
    try:
        namespace = os.stat("/proc/self/ns/pid").st_ino
    except OSError:
        namespace = 0
    return {"host": socket.gethostname(), "machine": first_line("/etc/machine-id"),
            "boot": first_line("/proc/sys/kernel/random/boot_id"), "pidNamespace": namespace,
            "pid": pid, "started": started}


def now_utc():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def marker_content(consumer):
    """A claim that names `consumer` and this process, handed out to it as it is made: this
    consumer delivers what it claims itself."""
    claim_line = {"consumer": consumer, "claimedAt": now_utc(), "claimer": claimer()}
    return (json.dumps(claim_line, separators=(",", ":"), ensure_ascii=False) + "\n" +
            json.dumps({"handedOutAt": now_utc()}, separators=(",", ":")) + "\n").encode()


def marker_names(job_fd, consumer):
    """Whether the marker of the job held open as `job_fd` is a claim handed out to
    `consumer`."""
    try:
        fd = os.open(MARKER, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                     dir_fd=job_fd)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        content = os.read(fd, MAX_MARKER_BYTES)
    finally:
        os.close(fd)
    first, newline, rest = content.partition(b"\n")
    if not newline or not rest:
        return False  # no owner, or not handed out
    try:
        line = json.loads(first.decode("utf-8"))
    except ValueError:
        return False
    return isinstance(line, dict) and line.get("consumer") == consumer


def withdrawn_name(name):
    """NAME cut at a character boundary to its length less 25 bytes (to its first character
    where that leaves none; kept whole when it is 25 bytes or fewer), then .NONCE.partial: never
    longer than NAME, so that the rename needs no room that NAME did not hold."""
    raw = os.fsencode(name)
    if len(raw) > 25:
        keep = len(raw) - 25
        while keep > 0 and (raw[keep] & 0xC0) == 0x80:  # within a UTF-8 character
            keep -= 1
        if keep == 0:
            keep = 1
            while keep < len(raw) and (raw[keep] & 0xC0) == 0x80:
                keep += 1
        raw = raw[:keep]
    return f"{os.fsdecode(raw)}.{secrets.token_hex(8)}{STAGING_SUFFIX}"


class Claim:
    """A job this consumer holds: its entry's name, its directory held open, its record and the
    paths of its files below that directory."""

    def __init__(self, inbox_fd, name, job_fd, job, files):
        self.inbox_fd, self.name, self.job_fd, self.job, self.files = (
            inbox_fd, name, job_fd, job, files)
        self.renewed = time.monotonic()

    def renew(self):
        """Dates the claim anew, so that a purge of taken jobs by age passes it over: the job
        directory's modification time becomes the present, flushed. Raises OSError when the
        job has gone meanwhile (a purge that found it old)."""
        os.utime(self.job_fd)
        held = os.fstat(self.job_fd)
        now = os.stat(self.name, dir_fd=self.inbox_fd, follow_symlinks=False)
        if (now.st_dev, now.st_ino) != (held.st_dev, held.st_ino):
            raise FileNotFoundError(errno.ENOENT, "the job has gone", self.name)
        os.fsync(self.job_fd)
        self.renewed = time.monotonic()

    def release(self):
        """Gives the job back: pending again for the next look, by any consumer."""
        try:
            os.unlink(MARKER, dir_fd=self.job_fd)
            os.fsync(self.job_fd)
        finally:
            os.close(self.job_fd)

    def finish(self):
        """Withdraws the job under a name that consumers pass over, flushes that, and removes it.
        What cannot be removed stays withdrawn, for a purge."""
        held = os.fstat(self.job_fd)
        os.close(self.job_fd)
        withdrawn = withdrawn_name(self.name)
        # Python has no renameat2(RENAME_NOREPLACE): nothing may have the new name, which is
        # random besides.
        try:
            os.stat(withdrawn, dir_fd=self.inbox_fd, follow_symlinks=False)
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), withdrawn)
        except FileNotFoundError:
            pass
        os.rename(self.name, withdrawn, src_dir_fd=self.inbox_fd, dst_dir_fd=self.inbox_fd)
        now = os.stat(withdrawn, dir_fd=self.inbox_fd, follow_symlinks=False)
        if (now.st_dev, now.st_ino) != (held.st_dev, held.st_ino):
            # Another took the name meanwhile: put back and left.
            os.rename(withdrawn, self.name, src_dir_fd=self.inbox_fd, dst_dir_fd=self.inbox_fd)
            raise FileNotFoundError(errno.ENOENT, "the job has gone", self.name)
        os.fsync(self.inbox_fd)
        for attempt in range(100):
            try:
                shutil.rmtree(withdrawn, dir_fd=self.inbox_fd)
                return
            except OSError as e:
                # A consumer that looked the job up just before may hold a marker in it briefly.
                if e.errno != errno.ENOTEMPTY or attempt == 99:
                    raise
                time.sleep(0)


def open_job(inbox_fd, name):
    """The job directory `name`, held open, never through a link; None when there is none."""
    if name.endswith(STAGING_SUFFIX):
        return None
    try:
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                       dir_fd=inbox_fd)
    except OSError:
        return None  # gone, a link, or no directory


def claim(inbox_fd, name, consumer):
    """Claims the inbox entry `name` for `consumer` when it is a pending job; None when it is
    not (staging, taken, unreadable, escaping, gone, or claimed by another consumer first).
    The marker holds its owner before it exists: written under a name of its own, then linked
    into place, which never replaces a marker."""
    job_fd = open_job(inbox_fd, name)
    if job_fd is None:
        return None
    try:
        try:
            os.stat(MARKER, dir_fd=job_fd, follow_symlinks=False)
            os.close(job_fd)
            return None  # taken
        except FileNotFoundError:
            pass
        job = decode_job(read_limited(RECORD, MAX_RECORD_BYTES, dir_fd=job_fd))
        files = located_files(job_fd, job["files"])
        own = f"{MARKER}.{secrets.token_hex(8)}.tmp"
        marker = os.open(own, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=job_fd)
        try:
            try:
                os.write(marker, marker_content(consumer))
                # Flushed before it is linked: a journal may commit the link before the data,
                # and a power loss would leave a marker that names no one.
                os.fsync(marker)
                os.link(own, MARKER, src_dir_fd=job_fd, dst_dir_fd=job_fd,
                        follow_symlinks=False)
            except (FileExistsError, FileNotFoundError):
                os.close(job_fd)
                return None  # claimed by another consumer, or finished meanwhile
            finally:
                try:
                    os.unlink(own, dir_fd=job_fd)
                except OSError:
                    pass  # removed with the job
            try:
                held = os.fstat(job_fd)
                try:
                    now = os.stat(name, dir_fd=inbox_fd, follow_symlinks=False)
                    same = (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino)
                except FileNotFoundError:
                    same = False
                if not same:  # withdrawn or swapped since it was opened: not this job any more
                    raise Unusable(f"{name} changed while it was claimed")
                # The claim is on stable storage, before the job is handed out, once the marker
                # and its directory both are: a file system without a journal writes a new
                # file's inode only when that file is flushed.
                os.fsync(marker)
                os.fsync(job_fd)
            except BaseException:
                try:
                    os.unlink(MARKER, dir_fd=job_fd)
                except OSError:
                    pass  # left claimed: a purge clears it
                raise
        finally:
            os.close(marker)
        return Claim(inbox_fd, name, job_fd, job, files)
    except (Unusable, OSError):
        os.close(job_fd)
        return None


def resume(inbox_fd, name, consumer):
    """The claim on the inbox entry `name` when it was handed out to `consumer` (by an earlier
    run of this consumer, killed before it finished the job); None otherwise."""
    job_fd = open_job(inbox_fd, name)
    if job_fd is None:
        return None
    try:
        if not marker_names(job_fd, consumer):
            os.close(job_fd)
            return None
        job = decode_job(read_limited(RECORD, MAX_RECORD_BYTES, dir_fd=job_fd))
        return Claim(inbox_fd, name, job_fd, job, located_files(job_fd, job["files"]))
    except (Unusable, OSError):
        os.close(job_fd)
        return None


def raise_error(error):
    """Raises `error`: for os.walk, which passes over a folder that cannot be listed."""
    raise error


def flush(path):
    """Flushes the folder at `path` to stable storage."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def copy_through(claim_, parts, destination, renew_every):
    """Copies the job's file at `parts` below its directory, opened through it, to the new file
    `destination`, renewing the claim whenever `renew_every` seconds have passed since."""
    fd = open_below(claim_.job_fd, parts)
    with os.fdopen(fd, "rb") as src, open(destination, "xb") as dst:
        if not stat.S_ISREG(os.fstat(src.fileno()).st_mode):
            raise OSError(errno.EINVAL, f"{'/'.join(parts)} is no regular file")
        while chunk := src.read(1 << 20):
            dst.write(chunk)
            if time.monotonic() - claim_.renewed >= renew_every:
                claim_.renew()
        dst.flush()
        os.fsync(dst.fileno())


def deliver(claim_, into, renew_every):
    """Delivers the job into `into`/NAME, made whole by one rename: each file under its
    INDEX/FILENAME, and a text as "text". A folder of that name there already is an earlier
    delivery of the job, complete: then nothing is copied. Leaves nothing behind when it fails.
    What it delivered is on stable storage when it returns, so that the job can leave the
    queue."""
    target = os.path.join(into, claim_.name)
    if os.path.isdir(target) and not os.path.islink(target):
        return
    partial = os.path.join(into, f".{claim_.name}.{secrets.token_hex(4)}.tmp")
    os.mkdir(partial, 0o700)
    try:
        for parts in claim_.files:
            destination = os.path.join(partial, *parts)
            os.makedirs(os.path.dirname(destination), 0o700, exist_ok=True)
            copy_through(claim_, parts, destination, renew_every)
        if claim_.job["text"] is not None:
            with open(os.path.join(partial, "text"), "x", encoding="utf-8") as out:
                out.write(claim_.job["text"])
                out.flush()
                os.fsync(out.fileno())
        # Each new file is on the disk once it and its folder are; each new folder likewise, up to
        # the delivery's own entry in `into`. A folder that cannot be listed fails the delivery.
        for folder, _, _ in os.walk(partial, topdown=False, onerror=raise_error):
            flush(folder)
        os.rename(partial, target)
        flush(into)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise


def hand(held, into, renew_every):
    """Delivers and finishes the claim `held`, or releases it when its delivery fails; whether it
    was delivered."""
    try:
        deliver(held, into, renew_every)
    except OSError as e:
        try:
            held.release()
            outcome = "released"
        except OSError as gone:
            outcome = f"couldn't release it: {gone.strerror or gone}"
        print(f"companion: couldn't deliver {held.name}: {e.strerror or e}; {outcome}",
              file=sys.stderr)
        return False
    try:
        held.finish()
    except OSError as e:
        print(f"companion: delivered {held.name}, but couldn't remove it: {e}", file=sys.stderr)
    return True


def look(store, into, consumer, renew_every, resuming=False):
    """Walks the inbox once, claiming, delivering and finishing every pending job in ascending
    byte order of name, and lists it again at the end for jobs published meanwhile; with
    `resuming`, the jobs handed out to `consumer` before, instead. Returns how many were
    delivered and how many deliveries failed."""
    delivered = failed = 0
    try:
        inbox_fd = os.open(os.path.join(store, "inbox"),
                           os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return delivered, failed  # no inbox (or a link, never followed): no jobs
    try:
        seen = set()
        while True:
            names = sorted((n for n in os.listdir(inbox_fd) if n not in seen), key=os.fsencode)
            if not names:
                return delivered, failed
            seen.update(names)
            for name in names:
                held = (resume if resuming else claim)(inbox_fd, name, consumer)
                if held is None:
                    continue
                if hand(held, into, renew_every):
                    delivered += 1
                else:
                    failed += 1
            if resuming:
                return delivered, failed
    finally:
        os.close(inbox_fd)


def main(argv):
    parser = argparse.ArgumentParser(prog="companion.py", description=__doc__.splitlines()[0])
    parser.add_argument("--store", default=default_store(), help="the store's root")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("devices", help="print the paired devices, one per line")
    run = commands.add_parser("run", help="deliver jobs into a folder")
    run.add_argument("--into", required=True, help="the folder that jobs are delivered into")
    run.add_argument("--consumer", default="companion.py",
                     help="the name its claims hold (default companion.py)")
    run.add_argument("--interval", type=float, default=1.0,
                     help="seconds between looks at the inbox (default 1)")
    run.add_argument("--renew-every", type=float, default=60.0,
                     help="seconds after which a delivery renews its claim (default 60)")
    run.add_argument("--once", action="store_true",
                     help="look once and exit; the exit status is 1 when a delivery failed")
    args = parser.parse_args(argv)

    if args.command == "devices":
        for device_id, name, connected, favorite in read_devices(args.store):
            print("\t".join([device_id, name, "connected" if connected else "not connected",
                             "favorite" if favorite else ""]).rstrip("\t"))
        return 0
    try:
        # What a run of this consumer that was killed had claimed, first.
        _, failed = look(args.store, args.into, args.consumer, args.renew_every, resuming=True)
        while True:
            delivered, now_failed = look(args.store, args.into, args.consumer, args.renew_every)
            failed += now_failed
            if args.once:
                return 1 if failed else 0
            if not delivered:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
