#!/usr/bin/env bash
# Checks that the includes under src/ follow the layers, lowest first:
#   platform, frame, net, xml, config, cube, pos and inventory (one layer),
#   plugins, app.
# A file may include files of its own folder and of lower layers only; the two
# folders of one layer do not include each other; and no units include each
# other in a loop (a unit is a header with its source file; a test file counts
# on its own).
#   check-layers.sh [SRC_DIR]   (default: the src folder beside this script)
# Prints every offending include and exits 1 when there is one; exits 0 when
# everything is in order.
set -euo pipefail

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if [ ! -d "$src" ]; then
  echo "check-layers: no folder $src" >&2
  exit 2
fi

declare -A rank=(
  [platform]=1 [frame]=2 [net]=3 [xml]=4 [config]=5 [cube]=6
  [pos]=7 [inventory]=7 [plugins]=8 [app]=9
)

failed=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# The unit a file belongs to: its path without the extension.
unit_of() {
  echo "${1%.*}"
}

while IFS= read -r file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [ "$folder" = "$rel" ]; then
    echo "check-layers: $rel: files belong in a layer folder" >&2
    failed=1
    continue
  fi
  own=${rank[$folder]:-}
  if [ -z "$own" ]; then
    echo "check-layers: $rel: folder $folder/ has no layer; add it to scripts/check-layers.sh" >&2
    failed=1
    continue
  fi
  # Each quoted include as "line:path".
  while IFS=: read -r line target; do
    [ -n "$target" ] || continue
    # Includes that do not name a file under src/ (test helpers) are not ours to check.
    [ -f "$src/$target" ] || continue
    tfolder=${target%%/*}
    theirs=${rank[$tfolder]:-}
    if [ -z "$theirs" ]; then
      echo "check-layers: $rel:$line: includes \"$target\" from folder $tfolder/, which has no layer" >&2
      failed=1
    elif [ "$tfolder" != "$folder" ]; then
      if [ "$theirs" -gt "$own" ]; then
        echo "check-layers: $rel:$line: includes \"$target\": $folder (layer $own) may not include $tfolder (layer $theirs)" >&2
        failed=1
      elif [ "$theirs" -eq "$own" ]; then
        echo "check-layers: $rel:$line: includes \"$target\": $folder and $tfolder share layer $own and do not include each other" >&2
        failed=1
      fi
    fi
    from=$(unit_of "$rel")
    to=$(unit_of "$target")
    if [ "$from" != "$to" ]; then echo "$from $to" >>"$edges"; fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# tsort names the units of a loop when it finds one.
if ! loop=$(tsort "$edges" 2>&1 >/dev/null); then
  echo "check-layers: units include each other in a loop:" >&2
  echo "$loop" | sed -n 's/^tsort: \([^:]*\)$/  \1/p' >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "check-layers: the includes under $src follow the layers"
