#!/usr/bin/env bash
# Appends new makers and chips of data/catalog to data/catalog/order.lst.
# Refuses (and changes nothing) when an existing entry was moved or removed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BRENVO_BUILD_DIR:-$root/build}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target catalog_gen >/dev/null
"$build/tools/catalog_gen/catalog_gen" --update-order "$root/data/catalog" "$root/data/catalog/order.lst"
