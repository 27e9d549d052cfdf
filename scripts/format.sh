#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format (make format), or checks
# that they are formatted (--check, the ctest format_check).
#   scripts/format.sh [FOLDER...]          format (default: src tests tools bench)
#   scripts/format.sh --check [FOLDER...]  report unformatted lines and fail (default:
#                                          the folders of scripts/format-checked.txt)
# Formatting depends on the clang-format version: the check is meant for the one
# scripts/install-deps.sh installs (Debian's clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2; exit 2; }

mode=format
if [ "${1:-}" = "--check" ]; then
  mode=check
  shift
fi
if [ $# -gt 0 ]; then
  folders=("$@")
elif [ $mode = check ]; then
  mapfile -t folders < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' scripts/format-checked.txt)
else
  folders=(src tests tools bench demo)
fi
mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[ ${#files[@]} -eq 0 ] && exit 0

if [ $mode = format ]; then
  "$CLANG_FORMAT" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! "$CLANG_FORMAT" "$f" | cmp -s - "$f"; then
    bad+=("$f")
    "$CLANG_FORMAT" "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -20 || true
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: ${#bad[@]} file(s) differ from .clang-format: ${bad[*]}"
  echo "format: run 'make format' (or scripts/format.sh FOLDER) and commit the result"
  exit 1
fi
echo "format: ${#files[@]} files in ${folders[*]} are formatted"
