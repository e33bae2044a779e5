"""The data-transfer rows of `make bench`: the program's dump, restore, JSON-lines export and
import beside mongodump, mongorestore, mongoexport and mongoimport (built by scripts/setup), on
100,000 documents of about 1 KB in the same local server, sides interleaved run by run, medians
over BENCH_RUNS runs a side (3 unless set). Run under scripts/test-env: it uses FerretDB, which
keeps MongoDB's limits on reply sizes (mongo-java-server answers a whole collection in one reply)."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pymongo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("BUILD", "build"))
TOOLS = os.path.join(ROOT, ".tools", "bin")
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
DOCS = int(os.environ.get("BENCH_TRANSFER_DOCS", "100000"))
DB, COLL = "bench_transfer", "docs"


def seed(uri):
    client = pymongo.MongoClient(uri)
    client.drop_database(DB)
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    batch = []
    for i in range(DOCS):
        batch.append({
            "_id": i, "name": f"customer {i}", "email": f"user{i}@example.com", "score": rng.random() * 100,
            "count": rng.randint(0, 1 << 40), "active": i % 3 == 0,
            "tags": [rng.choice(words) for _ in range(5)],
            "address": {"street": f"{rng.randint(1, 999)} Main Street", "city": rng.choice(words).title(), "zip": f"{rng.randint(10000, 99999)}"},
            "notes": " ".join(rng.choice(words) for _ in range(100)),
        })
        if len(batch) == 1000:
            client[DB][COLL].insert_many(batch)
            batch = []
    if batch:
        client[DB][COLL].insert_many(batch)


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def ours(*args):
    out = subprocess.run([os.path.join(BUILD, "bench_transfer"), *args], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"bench_transfer {args[0]}: {out.stderr.strip()}")
    return float(out.stdout.strip())


def main():
    uri = os.environ.get("ORVENDIX_TEST_MONGO_URI")
    if not uri or not os.path.exists(os.path.join(TOOLS, "mongodump")):
        print("bench_transfer: needs a test server and the database tools (scripts/setup)")
        return 1
    seed(uri)
    work = tempfile.mkdtemp()
    tool = lambda name: os.path.join(TOOLS, name)
    try:
        ours_dump, ours_file = os.path.join(work, "ours"), os.path.join(work, "ours.jsonl")
        theirs_dump, theirs_file = os.path.join(work, "theirs"), os.path.join(work, "theirs.jsonl")
        sides = {
            "dump": (lambda: ours("dump", uri, DB, ours_dump),
                     lambda: timed([tool("mongodump"), "--uri", uri, "-d", DB, "-o", theirs_dump])),
            "restore": (lambda: ours("restore", uri, os.path.join(ours_dump, DB), DB + "_r1"),
                        lambda: timed([tool("mongorestore"), "--uri", uri, "--drop", "--nsFrom", DB + ".*",
                                       "--nsTo", DB + "_r2.*", theirs_dump])),
            "export to JSON lines": (lambda: ours("export", uri, DB, COLL, ours_file),
                                     lambda: timed([tool("mongoexport"), "--uri", uri, "-d", DB, "-c", COLL, "-o", theirs_file])),
            "import of JSON lines": (lambda: ours("import", uri, DB, "imported1", theirs_file),
                                     lambda: timed([tool("mongoimport"), "--uri", uri, "-d", DB, "-c", "imported2", "--drop",
                                                    "--file", theirs_file])),
        }
        rows = []
        for label, (mine, reference) in sides.items():
            a, b = [], []
            for _ in range(RUNS):
                a.append(mine())
                b.append(reference())
            rows.append((label, statistics.median(a), statistics.median(b)))
        print(f"data transfer, {DOCS} documents of about 1 KB, medians of {RUNS} runs a side, interleaved")
        print(f"  {'measure':<28} {'program ms':>12} {'tool ms':>12} {'ratio':>7}  goal")
        for label, mine, reference in rows:
            print(f"  {label:<28} {mine:>12.0f} {reference:>12.0f} {mine / reference:>6.2f}x  <= 1.0x")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        client = pymongo.MongoClient(uri)
        for name in (DB, DB + "_r1", DB + "_r2"):
            client.drop_database(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
