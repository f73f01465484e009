#!/usr/bin/env bash
# Time of `velbo transpile` on a 200-line TSX file in a new process, and of
# repeated transpiles in one process.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 200 lines of TSX: imports, types, helpers and JSX.
{
  echo 'import { defineRuzodi } from "velbo";'
  echo 'type Dot = { x: number; y: number; r: number; fill: string };'
  for i in $(seq 1 49); do
    echo "const dot$i = (t: number): Dot => ({ x: Math.sin(t * $i) * 100, y: $i * 2, r: $i % 7 + 2, fill: \"#ff$((i % 10))0$((i % 10))0\" });"
    echo "export function scene$i(t: number) {"
    echo "  return <group key=\"s$i\">{[dot$i(t)].map((d) => <circle x={d.x} y={d.y} r={d.r} fill={d.fill} />)}</group>;"
    echo "}"
  done
  echo '// the film'
  echo 'export default defineRuzodi({ frame: (t: number) => <group>{scene1(t)}{scene2(t)}</group> });'
} > "$work/bench.tsx"
lines=$(wc -l < "$work/bench.tsx")

start=$(date +%s%N)
for _ in $(seq 1 "$runs"); do "$build/velbo" transpile "$work/bench.tsx" > /dev/null; done
end=$(date +%s%N)
echo "velbo transpile, new process, ${lines}-line file: $(( (end - start) / runs / 1000000 )) ms per run (mean of $runs)"

VELBO_BENCH_TSX="$work/bench.tsx" "$build/bench/velbo-bench-transpile" --benchmark_min_time=1
