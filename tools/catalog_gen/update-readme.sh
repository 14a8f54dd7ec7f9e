#!/usr/bin/env bash
# Regenerates the README's table of supported chip families and makers from
# data/catalog (the same counts as `brenvo-cli chips stats`).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BRENVO_BUILD_DIR:-$root/build}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target catalog_gen >/dev/null
"$build/tools/catalog_gen/catalog_gen" --support-table "$root/data/catalog" "$root/data/catalog/order.lst" "$root/README.md"
