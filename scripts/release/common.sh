# Shared by the release scripts: where things are cached, which Debian mirror is used,
# and a lock so that two runs on one machine do not build the same thing at once.
# Sourced, not run.

RELEASE_CACHE="${QUILLMARCH_RELEASE_CACHE:-/var/cache/quillmarch-release}"

# The Debian mirror: the one this machine's apt already uses (DEBIAN_MIRROR overrides).
release_mirror() {
  if [ -n "${DEBIAN_MIRROR:-}" ]; then
    echo "$DEBIAN_MIRROR"
    return
  fi
  local uri
  uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*\(.*\/debian\)\/\{0,1\}$/\1/p' | head -1)"
  [ -n "$uri" ] || uri="$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -1)"
  [ -n "$uri" ] || { echo "release: no Debian mirror in this machine's apt sources; set DEBIAN_MIRROR" >&2; return 1; }
  echo "$uri"
}

# The security archive beside it (DEBIAN_SECURITY_MIRROR overrides).
release_security_mirror() {
  if [ -n "${DEBIAN_SECURITY_MIRROR:-}" ]; then
    echo "$DEBIAN_SECURITY_MIRROR"
    return
  fi
  local uri
  uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*\(.*\/debian-security\)\/\{0,1\}$/\1/p' | head -1)"
  [ -n "$uri" ] || uri="$(release_mirror)-security"
  echo "$uri"
}

# The compiler flags that make gcc compile and link against the tree ROOT alone: its
# startup files and C library come before the build machine's (gcc's own search
# folders are not moved by --sysroot).
release_sysroot_flags() {
  echo "--sysroot=$1 -B$1/usr/lib/x86_64-linux-gnu/"
}

# release_key FILE...: a short hash of the given files, the key of a cache entry (a
# change to a script rebuilds what it makes; everything else is reused).
release_key() {
  cat "$@" | sha256sum | cut -c1-16
}

# release_key_of TEXT: the same for a text (a release and its package list).
release_key_of() {
  printf '%s' "$1" | sha256sum | cut -c1-16
}

release_need_root() {
  [ "$(id -u)" -eq 0 ] || { echo "release: $1 needs root (debootstrap, chroot)" >&2; exit 1; }
}

# release_lock NAME: holds an exclusive lock on RELEASE_CACHE/NAME.lock until the
# calling script ends.
release_lock() {
  mkdir -p "$RELEASE_CACHE"
  exec {RELEASE_LOCK_FD}>"$RELEASE_CACHE/$1.lock"
  flock "$RELEASE_LOCK_FD"
}

# release_relative_links ROOT: turns the absolute symbolic links inside ROOT into
# relative ones, so that a linker given --sysroot=ROOT never follows one out to the
# build machine's own libraries.
release_relative_links() {
  local root="$1" link target
  find "$root" -xdev -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done
}

# release_tree NAME SUITE [debootstrap options] -- PACKAGES...: makes (once per
# machine, under a lock) the Debian tree RELEASE_CACHE/NAME with debootstrap from the
# mirror and prints its path. When release_tree_done is defined it is called with the
# new tree before the tree is marked complete.
release_tree() {
  local name="$1" suite="$2" options=() root
  shift 2
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  root="$RELEASE_CACHE/$name"
  if [ ! -f "$root/.complete" ]; then
    release_need_root "making $name"
    command -v debootstrap >/dev/null || { echo "release: debootstrap is missing (apt-get install debootstrap)" >&2; exit 1; }
    release_lock "$name"
  fi
  if [ ! -f "$root/.complete" ]; then
    rm -rf "$root.tmp"
    echo "release: making $root with debootstrap (once per machine)" >&2
    # The packages are kept in one cache folder for every tree: a failed or changed
    # tree is made again without fetching them again.
    mkdir -p "$RELEASE_CACHE/debs"
    debootstrap --variant=minbase --cache-dir="$RELEASE_CACHE/debs" "${options[@]}" \
      --include="$(IFS=,; echo "$*")" "$suite" "$root.tmp" \
      "$(release_mirror)" > "$RELEASE_CACHE/$name.log" 2>&1 || { tail -20 "$RELEASE_CACHE/$name.log" >&2; exit 1; }
    rm -rf "$root.tmp/var/cache/apt/archives/"*.deb
    if declare -F release_tree_done >/dev/null; then release_tree_done "$root.tmp"; fi
    touch "$root.tmp/.complete"
    mv "$root.tmp" "$root"
  fi
  echo "$root"
}

# release_tree_add ROOT PACKAGES...: installs more packages into a tree release_tree
# made (once: a stamp named by the list marks it done), with the tree's own apt, under
# the tree's lock.
release_tree_add() {
  local root="$1" stamp
  shift
  stamp="$root/.added-$(release_key_of "$*")"
  [ -f "$stamp" ] && return 0
  release_need_root "adding packages to $root"
  release_lock "$(basename "$root").add"
  [ -f "$stamp" ] && return 0
  echo "release: adding $* to $root (once per machine)" >&2
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  local log="$root.add.log"
  { chroot "$root" apt-get -q update && DEBIAN_FRONTEND=noninteractive chroot "$root" \
      apt-get -q -y --no-install-recommends -o Dir::Cache::archives=/var/cache/apt/archives install "$@"; } \
    > "$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
  rm -rf "$root/var/cache/apt/archives/"*.deb
  release_relative_links "$root"
  touch "$stamp"
}
