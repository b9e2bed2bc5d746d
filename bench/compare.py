#!/usr/bin/env python3
"""Ratio of two benchmarks of one run, with its spread.

    bench_x --benchmark_repetitions=N --benchmark_out=run.json ...
    bench/compare.py run.json BM_Ours BM_Plain [real_time|cpu_time]

Prints each side's median and coefficient of variation over its repetitions, the ratio of
the medians, and a 95 % interval for that ratio from resampling the repetitions (bootstrap).
A name matches a benchmark whose run name is that name or starts with it followed by "/".
"""
import json
import random
import statistics
import sys


def repetitions(runs, name, field):
    values = [r[field] for r in runs
              if r.get("run_type") == "iteration" and not r.get("error_occurred")
              and (r["run_name"] == name or r["run_name"].startswith(name + "/"))]
    if len(values) < 2:
        sys.exit(f"{name}: fewer than two repetitions in the file")
    return values


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    path, first, second = sys.argv[1:4]
    field = sys.argv[4] if len(sys.argv) == 5 else "cpu_time"
    with open(path) as f:
        data = json.load(f)
    runs = data["benchmarks"]
    a = repetitions(runs, first, field)
    b = repetitions(runs, second, field)
    unit = next(r["time_unit"] for r in runs if r["run_name"].startswith(first))
    rng = random.Random(1)
    ratios = sorted(statistics.median(rng.choices(a, k=len(a))) / statistics.median(rng.choices(b, k=len(b)))
                    for _ in range(2000))
    for name, values in ((first, a), (second, b)):
        median = statistics.median(values)
        cv = statistics.stdev(values) / statistics.mean(values) * 100
        print(f"{name}: median {median:.3f} {unit} ({field}), CV {cv:.1f} %, {len(values)} repetitions")
    print(f"ratio of medians {statistics.median(a) / statistics.median(b):.3f}, "
          f"95 % interval {ratios[49]:.3f} .. {ratios[1949]:.3f}")


if __name__ == "__main__":
    main()
