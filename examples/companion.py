#!/usr/bin/env python3
"""A companion for Zuvo's hand-off store, written from zuvo-store(5) alone.

It lists the paired devices, or waits for jobs and delivers each into a folder, one folder per
job, named as the job's entry in the inbox:

    companion.py [--store DIR] devices
    companion.py [--store DIR] run --into DIR [--interval SECONDS] [--once]

A delivered job is finished; a job whose delivery fails is released, so that a later look takes
it again. Python 3.11 or later, standard library only; Linux, as the store is.
"""

import argparse
import errno
import json
import os
import re
import secrets
import shutil
import stat
import sys
import time

MAX_RECORD_BYTES = 1 << 20
MAX_DEVICE_LIST_BYTES = 16 << 20
MAX_DEPTH = 64
STAGING_SUFFIX = ".partial"
RECORD = "job.json"
MARKER = ".taken"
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


def decode(data):
    try:
        value = json.loads(data.decode("utf-8"), parse_constant=not_json)  # no NaN, Infinity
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


def located_files(job_fd, files):
    """The resolved path of each of `files`, each a regular file strictly inside the job directory
    held open as `job_fd`; raises Unusable for a job that is escaping or unreadable."""
    base = os.path.realpath(f"/proc/self/fd/{job_fd}")
    paths = []
    for entry in files:
        parts = below(entry)
        if parts is None:
            raise Unusable(f"its file {entry!r} leads outside its folder")
        path = os.path.realpath(os.path.join(base, *parts))
        if not path.startswith(base + "/"):
            raise Unusable(f"its file {entry!r} leads outside its folder")
        paths.append((parts, path))
    for (parts, path), entry in zip(paths, files):
        try:
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise Unusable(f"its file {entry!r} isn't a regular file")
        except FileNotFoundError:
            raise Unusable(f"its file {entry!r} is missing") from None
    return paths


class Claim:
    """A job this consumer holds: its entry's name, its directory held open, its record and the
    located files."""

    def __init__(self, inbox_fd, name, job_fd, job, files):
        self.inbox_fd, self.name, self.job_fd, self.job, self.files = (
            inbox_fd, name, job_fd, job, files)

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
        os.close(self.job_fd)
        stem = os.fsdecode(os.fsencode(self.name)[:64])
        withdrawn = f"{stem}.{secrets.token_hex(8)}{STAGING_SUFFIX}"
        # Python has no renameat2(RENAME_NOREPLACE): nothing may have the new name, which is
        # random besides.
        try:
            os.stat(withdrawn, dir_fd=self.inbox_fd, follow_symlinks=False)
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), withdrawn)
        except FileNotFoundError:
            pass
        os.rename(self.name, withdrawn, src_dir_fd=self.inbox_fd, dst_dir_fd=self.inbox_fd)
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


def claim(inbox_fd, name):
    """Claims the inbox entry `name` when it is a pending job; None when it is not (staging,
    taken, unreadable, escaping, gone, or claimed by another consumer first)."""
    if name.endswith(STAGING_SUFFIX):
        return None
    try:
        job_fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                         dir_fd=inbox_fd)
    except OSError:
        return None  # gone, a link, or no directory
    try:
        try:
            os.stat(MARKER, dir_fd=job_fd, follow_symlinks=False)
            os.close(job_fd)
            return None  # taken
        except FileNotFoundError:
            pass
        job = decode_job(read_limited(RECORD, MAX_RECORD_BYTES, dir_fd=job_fd))
        files = located_files(job_fd, job["files"])
        try:
            marker = os.open(MARKER, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                             os.O_CLOEXEC, 0o600, dir_fd=job_fd)
        except (FileExistsError, FileNotFoundError):
            os.close(job_fd)
            return None  # claimed by another consumer, or finished meanwhile
        try:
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
            finally:
                os.close(marker)
        except BaseException:
            try:
                os.unlink(MARKER, dir_fd=job_fd)
            except OSError:
                pass  # left claimed: a purge clears it
            raise
        return Claim(inbox_fd, name, job_fd, job, files)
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


def deliver(claim_, into):
    """Copies the job into `into`/NAME: each file under its INDEX/FILENAME, and a text as "text".
    Fails when that folder exists already; leaves nothing behind when it fails. What it delivered
    is on stable storage when it returns, so that the job can leave the queue."""
    target = os.path.join(into, claim_.name)
    os.mkdir(target, 0o700)
    try:
        for parts, source in claim_.files:
            destination = os.path.join(target, *parts)
            os.makedirs(os.path.dirname(destination), 0o700, exist_ok=True)
            fd = os.open(source, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
            with os.fdopen(fd, "rb") as src, open(destination, "xb") as dst:
                if not stat.S_ISREG(os.fstat(src.fileno()).st_mode):
                    raise OSError(errno.EINVAL, f"{source} is no regular file")
                shutil.copyfileobj(src, dst)
                dst.flush()
                os.fsync(dst.fileno())
        if claim_.job["text"] is not None:
            with open(os.path.join(target, "text"), "x", encoding="utf-8") as out:
                out.write(claim_.job["text"])
                out.flush()
                os.fsync(out.fileno())
        # Each new file is on the disk once it and its folder are; each new folder likewise, up to
        # the delivery's own entry in `into`. A folder that cannot be listed fails the delivery.
        for folder, _, _ in os.walk(target, topdown=False, onerror=raise_error):
            flush(folder)
        flush(into)
    except BaseException:
        shutil.rmtree(target, ignore_errors=True)
        raise


def look(store, into):
    """Walks the inbox once, claiming, delivering and finishing every pending job in ascending
    byte order of name, and lists it again at the end for jobs published meanwhile. Returns how
    many were delivered and how many deliveries failed."""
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
                held = claim(inbox_fd, name)
                if held is None:
                    continue
                try:
                    deliver(held, into)
                except OSError as e:
                    failed += 1
                    try:
                        held.release()
                        outcome = "released"
                    except OSError as gone:
                        outcome = f"couldn't release it: {gone.strerror or gone}"
                    print(f"companion: couldn't deliver {name}: {e.strerror or e}; {outcome}",
                          file=sys.stderr)
                    continue
                try:
                    held.finish()
                except OSError as e:
                    print(f"companion: delivered {name}, but couldn't remove it: {e}",
                          file=sys.stderr)
                delivered += 1
    finally:
        os.close(inbox_fd)


def main(argv):
    parser = argparse.ArgumentParser(prog="companion.py", description=__doc__.splitlines()[0])
    parser.add_argument("--store", default=default_store(), help="the store's root")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("devices", help="print the paired devices, one per line")
    run = commands.add_parser("run", help="deliver jobs into a folder")
    run.add_argument("--into", required=True, help="the folder that jobs are delivered into")
    run.add_argument("--interval", type=float, default=1.0,
                     help="seconds between looks at the inbox (default 1)")
    run.add_argument("--once", action="store_true",
                     help="look once and exit; the exit status is 1 when a delivery failed")
    args = parser.parse_args(argv)

    if args.command == "devices":
        for device_id, name, connected, favorite in read_devices(args.store):
            print("\t".join([device_id, name, "connected" if connected else "not connected",
                             "favorite" if favorite else ""]).rstrip("\t"))
        return 0
    try:
        while True:
            delivered, failed = look(args.store, args.into)
            if args.once:
                return 1 if failed else 0
            if not delivered:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
