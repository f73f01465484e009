#!/usr/bin/env python3
"""CPU and wall time of every CTest test, to find the ones the suite pays most for.

    scripts/test-cost.py BUILD [-j 3] [-R regex] [--top 25] [--tsv out.tsv]

Runs each test's command as CTest would (its environment and working directory),
records user+sys of the test and every process it waited for, and prints the total
and the most expensive tests by CPU and by wall time. CPU time is what to compare on
a shared, busy machine; wall time shows what keeps the suite's tail waiting.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time


def tests_of(build, regex):
    command = ["ctest", "--show-only=json-v1"]
    if regex:
        command += ["-R", regex]
    listing = json.loads(subprocess.run(command, cwd=build, check=True,
                                        capture_output=True, text=True).stdout)
    for test in listing["tests"]:
        if "command" not in test:
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for entry in properties.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        yield {
            "name": test["name"],
            "command": test["command"],
            "env": env,
            "cwd": properties.get("WORKING_DIRECTORY", build),
            "timeout": float(properties.get("TIMEOUT", 0) or 1500),
            "skip": properties.get("SKIP_REGULAR_EXPRESSION", []),
            "pass": properties.get("PASS_REGULAR_EXPRESSION", []),
        }


def run(test):
    start = time.monotonic()
    process = subprocess.Popen(test["command"], cwd=test["cwd"], env=test["env"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    timer = threading.Timer(test["timeout"], lambda: os.killpg(process.pid, 9))
    timer.start()
    output = process.stdout.read()
    # wait4 counts the test and every descendant it reaped (velbo runs, node, cmake).
    _, status, usage = os.wait4(process.pid, 0)
    timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    text = output.decode("utf-8", "replace")
    passed = process.returncode == 0
    if test["pass"]:
        passed = any(re.search(p, text) for p in test["pass"])
    state = "passed" if passed else "FAILED"
    if any(re.search(p, text) for p in test["skip"]):
        state = "skipped"
    return {"name": test["name"], "cpu": usage.ru_utime + usage.ru_stime,
            "wall": time.monotonic() - start, "state": state}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=3)
    parser.add_argument("-R", dest="regex")
    parser.add_argument("--top", type=int, default=25)
    parser.add_argument("--tsv")
    options = parser.parse_args()
    # Tests send themselves signals: a run started in the background (which ignores
    # SIGINT and SIGQUIT) must not hand that on.
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)

    pending = list(tests_of(os.path.abspath(options.build), options.regex))
    results, lock = [], threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                test = pending.pop(0)
            result = run(test)
            with lock:
                results.append(result)
                print(f"{result['cpu']:8.1f} cpu {result['wall']:7.1f} wall  "
                      f"{result['state']:7} {result['name']}", file=sys.stderr, flush=True)

    started = time.monotonic()
    workers = [threading.Thread(target=worker) for _ in range(options.j)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()

    total_cpu = sum(r["cpu"] for r in results)
    print(f"{len(results)} tests: {total_cpu:.0f} CPU-s, {time.monotonic() - started:.0f} s wall"
          f" with -j {options.j}; {sum(r['state'] == 'FAILED' for r in results)} failed")
    for key in ("cpu", "wall"):
        print(f"\nTop {options.top} by {key}:")
        for r in sorted(results, key=lambda r: -r[key])[:options.top]:
            print(f"  {r['cpu']:7.1f} cpu {r['wall']:7.1f} wall  {r['name']}")
    if options.tsv:
        with open(options.tsv, "w") as out:
            out.write("name\tcpu\twall\tstate\n")
            for r in sorted(results, key=lambda r: -r["cpu"]):
                out.write(f"{r['name']}\t{r['cpu']:.2f}\t{r['wall']:.2f}\t{r['state']}\n")
    return 1 if any(r["state"] == "FAILED" for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
