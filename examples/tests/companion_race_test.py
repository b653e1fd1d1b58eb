#!/usr/bin/env python3
"""Runs examples/companion.py against jobs that `zuvo-handoff send` queues, while
`zuvo-handoff take` consumes the same store in a loop, and checks that every job is delivered
exactly once across both consumers, byte for byte, and nothing is left claimed; then that a
delivery that fails releases the job, which is taken again later.

    companion_race_test.py --tool ZUVO_HANDOFF --companion COMPANION_PY
"""

import argparse
import json
import os
import random
import secrets
import subprocess
import sys
import tempfile
import threading
import time
import uuid

JOBS = 120
TEXT_EVERY = 5  # every fifth job is a text
DEADLINE = 240.0


def fail(message):
    print(f"companion_race_test: {message}", file=sys.stderr)
    sys.exit(1)


class Store:
    def __init__(self, tool, root):
        self.tool, self.root = tool, root

    def run(self, *words, stdin=None, check=True):
        result = subprocess.run([self.tool, "--store", self.root, *words], input=stdin,
                                capture_output=True)
        if check and result.returncode != 0:
            fail(f"zuvo-handoff {' '.join(words)} exited with {result.returncode}: "
                 f"{result.stderr.decode(errors='replace')}")
        return result

    def send_files(self, device, paths):
        return self.run("send", "--to", device, "--", *paths).stdout.decode().strip()

    def send_text(self, device, text):
        return self.run("send", "--to", device, "--text", text).stdout.decode().strip()

    def status(self):
        lines = self.run("status", "--json").stdout.decode().splitlines()
        return [json.loads(line) for line in lines]


def publish_by_hand(store_root, device, name, content):
    """A job written as zuvo-store(5) tells a writer, with keys a reader must ignore."""
    job_id = str(uuid.uuid4())
    inbox = os.path.join(store_root, "inbox")
    staging = os.path.join(inbox, job_id + ".partial")
    os.mkdir(staging, 0o700)
    os.mkdir(os.path.join(staging, "0"), 0o700)
    with open(os.path.join(staging, "0", name), "wb") as f:
        f.write(content)
    record = {"id": job_id, "deviceId": device, "createdAt": "2026-05-01T12:00:00Z",
              "files": ["0/" + name], "text": None, "priority": {"nested": [1, 2, {"x": None}]}}
    with open(os.path.join(staging, "job.json"), "w") as f:
        json.dump(record, f, indent=2)
    os.rename(staging, os.path.join(inbox, job_id))
    return job_id


class CommandLineConsumer(threading.Thread):
    """`zuvo-handoff take --consumer` in a loop: each job's files exported into `into`/NAME, then
    finished."""

    def __init__(self, store, into):
        super().__init__(daemon=True)
        self.store, self.into = store, into
        self.stop = threading.Event()
        self.error = None
        self.rounds = 0

    def run(self):
        try:
            while not self.stop.is_set():
                self.rounds += 1
                words = ["take", "--consumer", "command-line", "--max",
                         str(random.choice([1, 3, 8]))]
                if self.rounds % 2:
                    words += ["--wait", "--timeout", "0.2"]
                result = self.store.run(*words, check=False)
                if result.returncode not in (0, 1) or (result.returncode == 1 and
                                                       result.stdout):
                    raise RuntimeError(f"take failed: {result.stderr.decode(errors='replace')}")
                for line in result.stdout.decode().splitlines():
                    self.deliver(json.loads(line))
        except BaseException as e:  # reported by the main thread
            self.error = e

    def deliver(self, taken):
        job, name = taken["job"], taken["name"]
        if len(taken["urls"]) != len(job["files"]):
            raise RuntimeError(f"{name}: urls and files differ in number")
        target = os.path.join(self.into, name)
        if os.path.lexists(target):
            raise RuntimeError(f"take handed {name} out twice")
        os.mkdir(target)
        # Through the job's own folder, never by the paths the line names.
        exported = self.store.run("export", name, target, check=False)
        if exported.returncode != 0:
            raise RuntimeError(f"take handed {name} out, but it couldn't be exported: "
                               f"{exported.stderr.decode(errors='replace')}")
        if "text" in job:
            with open(os.path.join(target, "text"), "x", encoding="utf-8") as out:
                out.write(job["text"])
        self.store.run("finish", name)


def delivered_tree(folder):
    """{relative path: bytes} of every file below `folder`."""
    tree = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, folder)] = f.read()
    return tree


def check_deliveries(expected, outs):
    found = {}
    for out in outs:
        for name in os.listdir(out):
            found.setdefault(name, []).append(os.path.join(out, name))
    for name, places in found.items():
        if name not in expected:
            fail(f"{name} was delivered, but no such job was queued")
        if len(places) != 1:
            fail(f"{name} was delivered {len(places)} times: {places}")
    missing = sorted(set(expected) - set(found))
    if missing:
        fail(f"{len(missing)} jobs were never delivered: {missing[:5]}")
    for name, want in expected.items():
        got = delivered_tree(found[name][0])
        if got != want:
            fail(f"{name} was delivered as {sorted(got)}, not as {sorted(want)}, or with "
                 "other content")


def race(store, companion, work):
    """Both consumers on one store while jobs are queued; every job delivered once."""
    out_py, out_cli = os.path.join(work, "python"), os.path.join(work, "command-line")
    os.mkdir(out_py)
    os.mkdir(out_cli)
    sources = os.path.join(work, "sources")
    os.mkdir(sources)
    names = ["report.pdf", "Grüße an alle.txt", "-dash", "two\nlines", "empty", "e\u0301.txt"]

    cli = CommandLineConsumer(store, out_cli)
    python = subprocess.Popen([sys.executable, companion, "--store", store.root, "run",
                               "--into", out_py, "--interval", "0.005"])
    cli.start()
    expected = {}
    try:
        rng = random.Random(19)
        for i in range(JOBS):
            device = rng.choice(["pixel-8", "tab-s9"])
            if i == JOBS // 2:
                content = os.urandom(5000)
                expected[publish_by_hand(store.root, device, "by hand.bin", content)] = {
                    os.path.join("0", "by hand.bin"): content}
            if i % TEXT_EVERY == 0:
                text = f"text number {i}: {secrets.token_hex(rng.randint(1, 64))} ✓"
                expected[store.send_text(device, text)] = {"text": text.encode()}
                continue
            folder = os.path.join(sources, str(i))
            os.mkdir(folder)
            paths, tree = [], {}
            for index, name in enumerate(rng.sample(names, rng.randint(1, 3))):
                size = 0 if name == "empty" else rng.choice([1, 1000, 70000, 300000])
                content = os.urandom(size)
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(content)
                paths.append(path)
                tree[os.path.join(str(index), name)] = content
            expected[store.send_files(device, paths)] = tree

        deadline = time.monotonic() + DEADLINE
        while True:
            count = sum(len(os.listdir(out)) for out in (out_py, out_cli))
            if count >= len(expected) and not store.status():
                break
            if cli.error or python.poll() is not None:
                break
            if time.monotonic() > deadline:
                fail(f"only {count} of {len(expected)} jobs delivered in {DEADLINE:.0f} s; "
                     f"the inbox holds {store.status()}")
            time.sleep(0.05)
    finally:
        cli.stop.set()
        cli.join()
        if python.poll() is None:
            python.terminate()
        python.wait()
    if cli.error:
        fail(f"the command-line consumer failed: {cli.error!r}")
    if python.returncode not in (0, -15):
        fail(f"the companion exited with {python.returncode}")
    check_deliveries(expected, [out_py, out_cli])
    print(f"{len(expected)} jobs delivered once: {len(os.listdir(out_py))} by the companion, "
          f"{len(os.listdir(out_cli))} by zuvo-handoff take")


def failed_delivery(store, companion, work):
    """A delivery that fails releases the job: zuvo-handoff take hands it out again, and once
    given back by it, the companion delivers it."""
    out = os.path.join(work, "retry")
    os.mkdir(out)
    source = os.path.join(work, "retry.txt")
    with open(source, "wb") as f:
        f.write(b"delivered on the second try\n")
    name = store.send_files("pixel-8", [source])
    blocker = os.path.join(out, name)
    open(blocker, "w").close()  # a file where the delivery's folder goes

    def companion_once():
        return subprocess.run([sys.executable, companion, "--store", store.root, "run",
                               "--into", out, "--once"], capture_output=True)

    first = companion_once()
    if first.returncode != 1 or name.encode() not in first.stderr:
        fail(f"the failed delivery was not reported (exit {first.returncode}, "
             f"{first.stderr!r})")
    states = {entry["id"]: entry["state"] for entry in store.status()}
    if states != {name: "pending"}:
        fail(f"after the failed delivery the inbox is {states}, not the job pending")
    taken = [json.loads(line) for line in store.run("take").stdout.decode().splitlines()]
    if [t["name"] for t in taken] != [name]:
        fail(f"zuvo-handoff take did not take the released job again: {taken}")
    store.run("release", name)
    os.remove(blocker)
    second = companion_once()
    if second.returncode != 0:
        fail(f"the second delivery failed: {second.stderr!r}")
    check_deliveries({name: {os.path.join("0", "retry.txt"): b"delivered on the second try\n"}},
                     [out])
    if store.status():
        fail(f"the delivered job is still in the inbox: {store.status()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--companion", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        store = Store(args.tool, os.path.join(work, "store"))
        devices = [{"id": "pixel-8", "name": "Pixel 8", "connected": True, "favorite": True},
                   {"id": "tab-s9", "name": "Galaxy Tab", "connected": False}]
        store.run("devices", "set", "-", stdin=json.dumps(devices).encode())
        listed = subprocess.run([sys.executable, args.companion, "--store", store.root,
                                 "devices"], capture_output=True, check=True).stdout.decode()
        if listed != "pixel-8\tPixel 8\tconnected\tfavorite\ntab-s9\tGalaxy Tab\tnot connected\n":
            fail(f"the companion lists the devices as {listed!r}")
        race(store, args.companion, work)
        failed_delivery(store, args.companion, work)


if __name__ == "__main__":
    main()
