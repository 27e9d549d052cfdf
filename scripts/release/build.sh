#!/usr/bin/env bash
# make release: the self-contained, stripped programs in build-release/:
#   Setup      the program with the default skin appended (its only skin: pack-skin
#              replaces it), for every x86_64 desktop with glibc 2.31+
#   pack-skin  writes a copy of Setup that carries a product's skin
#   sign-file  signs a product's installer
#   sign-reply makes the reply key pair and signs the update service's replies
# The Debian 11 tree and the static libraries are made once per machine
# (scripts/release/sysroot.sh, third-party.sh); the programs themselves build like the
# developer build, with our own compiler. The unstripped programs stay in
# build-release/src and build-release/tools for debugging.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=scripts/release
out="${BUILD_DIR:-build-release}"
JOBS="${JOBS:-2}"
# The build machine's LIBRARY_PATH would put its own libraries before the tree's.
unset LIBRARY_PATH

sysroot="$("$here/sysroot.sh")"
deps="$(JOBS="$JOBS" "$here/third-party.sh" "$sysroot")"

# A new tree or library set (their scripts changed): what CMake found in the old ones is
# looked up again.
stamp="$out/release-libraries"
if [ "$(cat "$stamp" 2>/dev/null)" != "$sysroot$deps" ]; then
  rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
  mkdir -p "$out"
  echo "$sysroot$deps" > "$stamp"
fi
cmake -S . -B "$out" -DSETUP_RELEASE=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/release/Toolchain.cmake" \
  -DSETUP_RELEASE_SYSROOT="$sysroot" -DSETUP_RELEASE_DEPS="$deps" >/dev/null
cmake --build "$out" -j "$JOBS" --target Setup pack-skin sign-file sign-reply

for program in src/Common/Setup tools/pack-skin/pack-skin tools/sign-file/sign-file tools/sign-reply/sign-reply; do
  strip -o "$out/$(basename "$program")" "$out/$program"
done
# The default skin goes in the way a product's does: appended, so that packing another
# one replaces it.
"$out/pack-skin" "$out/Setup" "$out/skin.zip" "$out/Setup"
"$here/check-file.sh" --one-skin "$out/Setup"
for tool in pack-skin sign-file sign-reply; do "$here/check-file.sh" --quiet "$out/$tool"; done
