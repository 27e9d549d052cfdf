#!/usr/bin/env bash
# Builds (once per machine) the static libraries that go inside the release Setup and
# that Debian 11 has no fitting archive of, from Debian's own source packages (Debian 13's
# or 12's, the newest the mirror serves), against the Debian 11 sysroot: OpenSSL 3 and
# curl 8 (a TLS library still in support), libzip, tinyxml2, JsonCpp, SQLite and SDL2
# (2.26, the version the developer build uses). Prints the prefix, relative to the sysroot.
#
#   third-party.sh SYSROOT
#
# Installed into SYSROOT/opt/setup-deps-<key>, the key a hash of this script:
# a change here builds a new set, otherwise the set is reused.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

sysroot="$(cd "$1" && pwd)"
key="$(release_key "$0")"
prefix="/opt/setup-deps-$key"
dest="$sysroot$prefix"
if [ -f "$dest/.complete" ]; then
  echo "$prefix"
  exit 0
fi
release_need_root "building the release libraries"
release_lock "deps-$key"
if [ -f "$dest/.complete" ]; then
  echo "$prefix"
  exit 0
fi

JOBS="${JOBS:-2}"
work="$RELEASE_CACHE/build-$key"
log="$RELEASE_CACHE/deps-$key.log"
: > "$log"
echo "release: building the static libraries into $dest (once per machine; log: $log)" >&2
fail() {
  echo "release: $1 failed; the end of $log:" >&2
  tail -30 "$log" >&2
  exit 1
}

# Debian's source packages through a private apt configuration (the machine's own apt
# setup is left alone).
mirror="$(release_mirror)"
security="$(release_security_mirror)"
apt_dir="$RELEASE_CACHE/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security trixie-security main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security bookworm-security main
SOURCES
APT=(apt-get -q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
release_fetch_try "fetching Debian's source lists" "$log" "${APT[@]}" update

rm -rf "$work"
mkdir -p "$work" "$dest"
# source_of PACKAGE VERSION-PATTERN: unpacks Debian's source package (with Debian's
# patches) and prints its folder: the newest version matching the pattern that the
# mirror serves (a mirror may list a version whose files it no longer has).
source_of() {
  local pkg="$1" pattern="$2" version dir
  mkdir -p "$work/$pkg"
  local tries="$work/$pkg.log" reason
  : > "$tries"
  for version in $(apt-cache "${APT[@]:1}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | grep -E "$pattern" | sort -urV); do
    if (cd "$work/$pkg" && "${APT[@]}" source "$pkg=$version") > "$tries" 2>&1; then
      cat "$tries" >> "$log"
      dir="$(find "$work/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)"
      echo "$pkg $version" >> "$dest/VERSIONS"
      echo "$dir"
      return 0
    fi
    cat "$tries" >> "$log"
    rm -rf "${work:?}/$pkg"/*
  done
  # The newest version's files that the mirror would not hand over are the mirror's
  # failure; no version at all is ours.
  reason="$(release_fetch_failure "$tries")"
  if [ -n "$reason" ]; then
    echo "release: apt-get source $pkg: the Debian mirror did not serve it: $reason (log: $log)" >&2
    exit "$RELEASE_FETCH_FAILED"
  fi
  fail "apt-get source $pkg ($pattern)"
}

# The build machine's LIBRARY_PATH would put its own libraries before the tree's.
unset LIBRARY_PATH
export CC="gcc $(release_sysroot_flags "$sysroot")" CXX="g++ $(release_sysroot_flags "$sysroot")"
export CFLAGS="-O2 -fPIC -ffunction-sections -fdata-sections" CXXFLAGS="-O2 -fPIC -ffunction-sections -fdata-sections"
# Everything is built for size: the bytes of a download pass through OpenSSL's assembly
# (AES, GHASH, MD5, SHA), which -Os does not touch, and through little of curl's C
# (measured: the download's and the digests' speed stay as with -O2). The C libraries
# that no C++ exception ever crosses (no callback of ours throws through them) carry
# no unwind tables.
SMALL="-Os -fPIC -ffunction-sections -fdata-sections"
SMALL_C="$SMALL -fno-asynchronous-unwind-tables -fno-unwind-tables"
export PKG_CONFIG_SYSROOT_DIR="$sysroot"
export PKG_CONFIG_LIBDIR="$dest/lib/pkgconfig:$sysroot/usr/lib/x86_64-linux-gnu/pkgconfig:$sysroot/usr/share/pkgconfig"
unset PKG_CONFIG_PATH
CMAKE_COMMON=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_SYSROOT="$sysroot"
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_FLAGS="-B$sysroot/usr/lib/x86_64-linux-gnu/ $SMALL_C"
  -DCMAKE_CXX_FLAGS="-B$sysroot/usr/lib/x86_64-linux-gnu/ $SMALL"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_FIND_ROOT_PATH="$dest" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
cmake_build() {
  local name="$1" srcdir="$2"
  shift 2
  cmake -S "$srcdir" -B "$srcdir/_build" "${CMAKE_COMMON[@]}" "$@" >> "$log" 2>&1 || fail "configuring $name"
  cmake --build "$srcdir/_build" -j "$JOBS" >> "$log" 2>&1 || fail "building $name"
  DESTDIR="$sysroot" cmake --install "$srcdir/_build" >> "$log" 2>&1 || fail "installing $name"
}

# OpenSSL: static, no modules to load, no configuration or certificates of the build
# machine's (the program finds the user's certificate store itself); without the
# protocols and ciphers that no web server offers to it, and without what only other
# programs use (certificate management, transparency logs, OCSP and its HTTP client,
# post-quantum signatures and key exchange, password hashing): smaller and faster to
# build. Kept: what TLS 1.2/1.3 clients use, CMS and PKCS#7 (signatures), DES and MD4
# (NTLM proxy logins), DH. AES-GCM's AVX-512 code (0.7 MB, the largest object of all)
# and AES-XTS's (disk encryption, 40 KB) are left out: on processors that have it the
# AES-NI code, as fast as the network, does the work. P-256 goes through the generic
# curve code rather than its assembly, whose precomputed table alone is 150 KB: a
# handshake's one key exchange and signature check take a millisecond more, the bytes
# of a download none.
src="$(source_of openssl "^3\.")"
ciphers="$src/providers/implementations/ciphers"
sed -i 's/^#if (defined(__x86_64) || defined(__x86_64__) || \\$/#if 0 \&\& (defined(__x86_64) || defined(__x86_64__) || \\/' \
  "$ciphers/cipher_aes_gcm_hw_vaes_avx512.inc"
grep -q '^#if 0 && (defined(__x86_64)' "$ciphers/cipher_aes_gcm_hw_vaes_avx512.inc" ||
  fail "leaving out OpenSSL's AVX-512 AES-GCM"
sed -i 's/^#if \((defined(__x86_64) || defined(__x86_64__) || defined(_M_AMD64) || defined(_M_X64))\)$/#if 0 \&\& \1/' \
  "$ciphers/cipher_aes_xts_hw.c"
grep -q '^#if 0 && (defined(__x86_64)' "$ciphers/cipher_aes_xts_hw.c" || fail "leaving out OpenSSL's AVX-512 AES-XTS"
sed -i 's/^  \$ECASM_x86_64=ecp_nistz256\.c ecp_nistz256-x86_64\.s$/  $ECASM_x86_64=/; s/^  \$ECDEF_x86_64=ECP_NISTZ256_ASM$/  $ECDEF_x86_64=/' \
  "$src/crypto/ec/build.info"
! grep -q 'ECASM_x86_64=ecp_nistz256\|ECDEF_x86_64=ECP_NISTZ256' "$src/crypto/ec/build.info" ||
  fail "leaving out OpenSSL's P-256 assembly"
# RSA's paired private-key exponentiation with AVX-512 and AVX-IFMA (43 KB): a private
# RSA key is only ever used by the signing tools, which then take the plain path.
sed -i 's/^    if ((ossl_rsaz_avx512ifma_eligible() || ossl_rsaz_avxifma_eligible()) \&\& /    if (0 \&\& (ossl_rsaz_avx512ifma_eligible() || ossl_rsaz_avxifma_eligible()) \&\& /' \
  "$src/crypto/bn/bn_exp.c"
grep -q '^    if (0 && (ossl_rsaz_avx512ifma_eligible()' "$src/crypto/bn/bn_exp.c" ||
  fail "leaving out OpenSSL's AVX-512 RSA exponentiation"
# The default provider without the algorithms that neither TLS nor the signature checks
# ever fetch: the key derivations of other protocols (SSH, Kerberos, PKCS#12, X9.42,
# X9.63, SP 800-108/56C), KMAC, key encapsulation (HPKE), key wrapping, CBC-CTS, the hash
# DRBG (the CTR DRBG is the one in use) and the test generator.
for algorithm in ossl_kdf_sskdf ossl_kdf_pkcs12 ossl_kdf_sshkdf ossl_kdf_x963_kdf ossl_kdf_kbkdf \
  ossl_kdf_x942_kdf ossl_kdf_krb5kdf ossl_kmac128 ossl_kmac256 ossl_drbg_hash ossl_test_rng \
  ossl_rsa_asym_kem ossl_ecx_asym_kem ossl_ec_asym_kem ossl_tdes_wrap_cbc 'ossl_aes[0-9]*wrap[a-z]*' \
  'ossl_aes[0-9]*cbc_cts'; do
  before="$(wc -l < "$src/providers/defltprov.c")"
  sed -i "/^    \(ALG(\|{ \).*\b${algorithm}_functions\b.*[)}],\s*$/d" "$src/providers/defltprov.c"
  [ "$(wc -l < "$src/providers/defltprov.c")" -lt "$before" ] || fail "leaving $algorithm out of OpenSSL's default provider"
done
(cd "$src" && ./Configure linux-x86_64 no-shared no-module no-tests no-docs no-apps no-legacy no-engine \
  no-ssl3 no-dtls no-srp no-comp no-quic no-sctp no-srtp no-ts no-aria no-bf no-camellia no-cast no-idea \
  no-mdc2 no-rc2 no-rc4 no-rc5 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-siphash no-ec2m \
  no-cmp no-ct no-http no-ocsp no-ml-dsa no-ml-kem no-slh-dsa no-argon2 no-scrypt no-rmd160 no-dsa \
  no-multiblock no-rfc3779 no-ui-console no-nextprotoneg no-filenames no-ocb no-siv no-blake2 no-cmac \
  no-async no-thread-pool no-default-thread-pool no-integrity-only-ciphers no-tls-deprecated-ec \
  --prefix="$prefix" --libdir=lib --openssldir=/nonexistent/setup-ssl \
  CC="$CC" CFLAGS="$SMALL_C" && make -j "$JOBS" build_libs &&
  make install_dev DESTDIR="$sysroot") >> "$log" 2>&1 || fail "OpenSSL"

# curl: HTTP(S) only, no built-in certificate store (every handle is given the one the
# program found), zlib from the user's system; without the parts that only act when a
# program asks for them and this one never does (cookies, HSTS, alt-svc, netrc, DoH,
# WebSockets, Unix sockets, the header API, the old form API, verbose texts).
src="$(source_of curl "^8\.")"
(cd "$src" && ./configure --prefix="$prefix" --disable-shared --enable-static --with-openssl="$dest" \
  --with-zlib --without-libpsl --without-libidn2 --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
  --without-brotli --without-zstd --without-librtmp --without-libssh2 --without-libssh --without-gssapi \
  --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
  --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-ftp --disable-file \
  --disable-manual --disable-docs --disable-cookies --disable-hsts --disable-alt-svc --disable-netrc \
  --disable-doh --disable-websockets --disable-unix-sockets --disable-headers-api --disable-form-api \
  --disable-verbose --disable-aws --disable-get-easy-options --disable-progress-meter --disable-bindlocal \
  --without-ca-bundle --without-ca-path --without-ca-fallback --disable-ech --disable-ipfs \
  CFLAGS="$SMALL" LDFLAGS="-L$dest/lib" CPPFLAGS="-I$dest/include" &&
  make -j "$JOBS" -C lib libcurl.la && make -C lib install-libLTLIBRARIES DESTDIR="$sysroot" &&
  make -C include install DESTDIR="$sysroot" &&
  make install-pkgconfigDATA DESTDIR="$sysroot") >> "$log" 2>&1 || fail "curl"

src="$(source_of libzip "^1\.")"
cmake_build libzip "$src" -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DBUILD_OSSFUZZ=OFF

src="$(source_of tinyxml2 .)"
cmake_build tinyxml2 "$src" -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF

src="$(source_of libjsoncpp "^1\.9")"
cmake_build jsoncpp "$src" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
  -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=OFF

# SQLite (the settings store): Debian 11's archive carries full-text search, R-trees,
# JSON and extension loading, which the program does not use, in one object that the
# linker cannot trim; built for size without them (the generator needs tclsh), and
# without the SQL the store never speaks: its two tables with their index, plain
# SELECT/INSERT/DELETE with upserts, transactions, the WAL journal and the pager
# pragmas stay (the configure script hands the omissions to the parser's generator as
# well). The file format is untouched: the developer build's SQLite and any other reads
# the store's files. ATTACH, VACUUM and sub-queries stay: the library does not build
# without them. The query planner's shortcuts for what the store never asks (OR, LIKE,
# BETWEEN, automatic indexes, table copies) go too: its tables are a few rows.
src="$(source_of sqlite3 "^3\.")"
SQLITE_OMIT="-DSQLITE_OMIT_DEPRECATED -DSQLITE_OMIT_SHARED_CACHE -DSQLITE_OMIT_PROGRESS_CALLBACK
  -DSQLITE_OMIT_DECLTYPE -DSQLITE_OMIT_ALTERTABLE -DSQLITE_OMIT_ANALYZE -DSQLITE_OMIT_AUTHORIZATION
  -DSQLITE_OMIT_AUTOINCREMENT -DSQLITE_OMIT_CHECK -DSQLITE_OMIT_COMPILEOPTION_DIAGS -DSQLITE_OMIT_COMPLETE
  -DSQLITE_OMIT_COMPOUND_SELECT -DSQLITE_OMIT_CTE -DSQLITE_OMIT_DATETIME_FUNCS -DSQLITE_OMIT_DESERIALIZE
  -DSQLITE_OMIT_EXPLAIN -DSQLITE_OMIT_FOREIGN_KEY -DSQLITE_OMIT_GENERATED_COLUMNS -DSQLITE_OMIT_GET_TABLE
  -DSQLITE_OMIT_INCRBLOB -DSQLITE_OMIT_INTEGRITY_CHECK -DSQLITE_OMIT_INTROSPECTION_PRAGMAS
  -DSQLITE_OMIT_REINDEX -DSQLITE_OMIT_SCHEMA_PRAGMAS -DSQLITE_OMIT_SCHEMA_VERSION_PRAGMAS
  -DSQLITE_OMIT_TCL_VARIABLE -DSQLITE_OMIT_TRACE -DSQLITE_OMIT_TRIGGER -DSQLITE_OMIT_UTF16 -DSQLITE_OMIT_VIEW
  -DSQLITE_OMIT_VIRTUALTABLE -DSQLITE_OMIT_WINDOWFUNC -DSQLITE_OMIT_BLOB_LITERAL -DSQLITE_OMIT_CAST
  -DSQLITE_OMIT_HEX_INTEGER -DSQLITE_OMIT_FLAG_PRAGMAS -DSQLITE_OMIT_LOCALTIME -DSQLITE_OMIT_AUTOMATIC_INDEX
  -DSQLITE_OMIT_OR_OPTIMIZATION -DSQLITE_OMIT_LIKE_OPTIMIZATION -DSQLITE_OMIT_BETWEEN_OPTIMIZATION
  -DSQLITE_OMIT_XFER_OPT -DSQLITE_OMIT_TRUNCATE_OPTIMIZATION -DSQLITE_UNTESTABLE"
(cd "$src" && ./configure --host=x86_64-linux-gnu --disable-shared --enable-static --disable-tcl \
  --disable-readline --disable-load-extension --disable-math --disable-json \
  CFLAGS="$SMALL $(echo $SQLITE_OMIT) -DSQLITE_DEFAULT_MEMSTATUS=0 -DSQLITE_USE_ALLOCA" &&
  make -j "$JOBS" libsqlite3.la && install -m 644 .libs/libsqlite3.a "$dest/lib/" &&
  install -m 644 sqlite3.h sqlite3ext.h "$dest/include/") >> "$log" 2>&1 || fail "SQLite"

# SDL2: video only; X11 and Wayland are loaded at run time, as Debian's build does.
# Without the dynamic API (its jump table kept every function of SDL in the program,
# audio and game controllers too) and lean: no software renderer, no YUV, no RLE and
# none of the generated blitters; the one blit the window uses (32-bit to 32-bit) stays.
# Wayland draws through OpenGL ES 2 (every Mesa that has the first version has the
# second: the first version's renderer is left out); desktop OpenGL is not used.
src="$(source_of libsdl2 "^2\.26\.")"
sed -i 's/^#define SDL_DYNAMIC_API 1$/#define SDL_DYNAMIC_API 0/' "$src/src/dynapi/SDL_dynapi.h"
grep -q '^#define SDL_DYNAMIC_API 0$' "$src/src/dynapi/SDL_dynapi.h" || fail "turning off SDL's dynamic API"
cmake_build SDL2 "$src" -DCMAKE_C_FLAGS="-B$sysroot/usr/lib/x86_64-linux-gnu/ $SMALL_C -DSDL_LEAN_AND_MEAN=1 -DSDL_HAVE_BLIT_N=1" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
  -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_HIDAPI=OFF -DSDL_POWER=OFF \
  -DSDL_X11=ON -DSDL_X11_SHARED=ON -DSDL_WAYLAND=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR=OFF \
  -DSDL_KMSDRM=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=ON -DHAVE_OPENGLES_V1=OFF -DSDL_OPENGL=OFF -DSDL_DBUS=OFF -DSDL_IBUS=OFF \
  -DSDL_PIPEWIRE=OFF -DSDL_PULSEAUDIO=OFF -DSDL_ALSA=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_ESD=OFF \
  -DSDL_ARTS=OFF -DSDL_NAS=OFF -DSDL_LIBSAMPLERATE=OFF -DSDL_RPATH=OFF -DSDL_STATIC_PIC=ON

rm -rf "$work"
touch "$dest/.complete"
echo "$prefix"
