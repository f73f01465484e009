#!/usr/bin/env bash
# The README's main job on a built-in example. Rendering is not built yet, so for
# now it shows the usage and transpiles the example project to CommonJS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
velbo="$build/velbo"
example="$root/tests/fixtures/hello/project.tsx"

"$velbo" --help
echo
echo "== velbo transpile $(realpath --relative-to="$root" "$example")"
"$velbo" transpile "$example"
