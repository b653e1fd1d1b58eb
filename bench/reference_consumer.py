#!/usr/bin/env python3
"""A plain Python consumer of the store: list, sort, skip, read and decode each record, check
with realpath that every file lies inside its job, claim with an O_EXCL marker.

    reference_consumer.py ROOT    prints the seconds the take took and the jobs taken
"""
import json
import os
import sys
import time


def take(root):
    inbox = os.path.join(root, "inbox")
    taken = 0
    for name in sorted(os.listdir(inbox)):
        if name.endswith(".partial"):
            continue
        job_dir = os.path.join(inbox, name)
        marker = os.path.join(job_dir, ".taken")
        if os.path.lexists(marker):
            continue
        try:
            with open(os.path.join(job_dir, "job.json"), "rb") as f:
                record = json.loads(f.read())
            record["id"], record["deviceId"], record["createdAt"]
            files = list(record["files"])
        except (OSError, ValueError, KeyError, TypeError):
            continue
        base = os.path.realpath(job_dir) + "/"
        if not all(os.path.realpath(os.path.join(job_dir, f)).startswith(base) for f in files):
            continue
        try:
            os.close(os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        except OSError:
            pass
        taken += 1
    return taken


if __name__ == "__main__":
    start = time.perf_counter()
    count = take(sys.argv[1])
    print(f"{time.perf_counter() - start:.6f} {count}")
