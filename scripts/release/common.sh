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

# The exit status of a release script when the Debian mirror did not serve what it
# needed, even at a second try: the mirror's failure, not the project's (CI reports the
# check as not run instead of failing).
RELEASE_FETCH_FAILED=75

# release_fetch_failure LOG: prints what could not be fetched when LOG (debootstrap's or
# apt's output) ends in a failed download, and nothing when the failure was another.
release_fetch_failure() {
  grep -oE "Couldn't download package [^ ]+|Failed getting release file [^ ]+|Failed to fetch [^ ]+|Temporary failure resolving '[^']+'|Could not resolve '[^']+'|Unable to connect to [^ :]+|Could not connect to [^ ]+|Hash Sum mismatch|File has unexpected size" \
    "$1" | tail -1 || true
}

# release_fetch_try WHAT LOG COMMAND...: runs COMMAND (its output appended to LOG), once
# more after a pause (RELEASE_RETRY_PAUSE seconds, 15) when it failed on a download. On a failure that is no download's, prints LOG's end
# and exits 1; on a second failed download, names what could not be fetched and exits
# RELEASE_FETCH_FAILED.
release_fetch_try() {
  local what="$1" log="$2" try reason=
  shift 2
  for try in 1 2; do
    echo "--- try $try: $*" >> "$log"
    "$@" > "$log.try" 2>&1 && { cat "$log.try" >> "$log"; rm -f "$log.try"; return 0; }
    cat "$log.try" >> "$log"
    reason="$(release_fetch_failure "$log.try")"
    rm -f "$log.try"
    if [ -z "$reason" ]; then
      tail -20 "$log" >&2
      echo "release: $what failed (log: $log)" >&2
      exit 1
    fi
    if [ "$try" -eq 1 ]; then
      echo "release: $what: $reason; trying once more in ${RELEASE_RETRY_PAUSE:-15} s" >&2
      sleep "${RELEASE_RETRY_PAUSE:-15}"
    fi
  done
  tail -5 "$log" >&2
  echo "release: $what: the Debian mirror did not serve it at two tries: $reason (log: $log)" >&2
  exit "$RELEASE_FETCH_FAILED"
}

# release_tree NAME SUITE [debootstrap options] -- PACKAGES...: makes (once per
# machine, under a lock) the Debian tree RELEASE_CACHE/NAME with debootstrap from the
# mirror and prints its path. When release_tree_done is defined it is called with the
# new tree before the tree is marked complete.
release_tree() {
  local name="$1" suite="$2" options=() root debs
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
    echo "release: making $root with debootstrap (once per machine)" >&2
    # Each kind of tree keeps its fetched packages in a folder of its own (the name
    # without its key), so that a changed or failed tree is made again without fetching
    # them again, and trees made side by side never write the same file.
    debs="$RELEASE_CACHE/debs/${name%-*}"
    mkdir -p "$debs"
    : > "$RELEASE_CACHE/$name.log"
    release_fetch_try "making the $suite tree $name" "$RELEASE_CACHE/$name.log" \
      release_debootstrap "$root.tmp" --cache-dir="$debs" "${options[@]}" \
      --include="$(IFS=,; echo "$*")" "$suite" "$root.tmp" "$(release_mirror)"
    rm -rf "$root.tmp/var/cache/apt/archives/"*.deb
    if declare -F release_tree_done >/dev/null; then release_tree_done "$root.tmp"; fi
    touch "$root.tmp/.complete"
    mv "$root.tmp" "$root"
  fi
  echo "$root"
}

# release_remove_tree DIR: removes a tree that a try left behind, its mounts first: a
# debootstrap that was ended leaves /proc, /sys and at times a bind of /dev mounted
# inside it, and nothing outside the tree may be removed with it.
release_remove_tree() {
  local dir="$1" mount
  [ -e "$dir" ] || return 0
  findmnt -rn -o TARGET | awk -v d="$dir/" 'index($0, d) == 1' | sort -r | while read -r mount; do
    umount -l "$mount" || true
  done
  rm -rf --one-file-system "$dir"
}

# release_debootstrap TMP OPTIONS...: one try of debootstrap into the new folder TMP.
release_debootstrap() {
  release_remove_tree "$1"
  shift
  debootstrap --variant=minbase "$@"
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
  : > "$log"
  release_fetch_try "adding $* to $root" "$log" release_apt_install "$root" "$@"
  rm -rf "$root/var/cache/apt/archives/"*.deb
  release_relative_links "$root"
  touch "$stamp"
}

# release_apt_install ROOT PACKAGES...: one try of installing PACKAGES with ROOT's apt.
release_apt_install() {
  local root="$1"
  shift
  chroot "$root" apt-get -q update &&
    DEBIAN_FRONTEND=noninteractive chroot "$root" \
      apt-get -q -y --no-install-recommends -o Dir::Cache::archives=/var/cache/apt/archives install "$@"
}
