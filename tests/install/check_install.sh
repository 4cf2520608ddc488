#!/bin/bash
# Installs the build tree into a temporary prefix and uses the installed copy
# as a binding author would: the libraries with their sonames and links, each
# public header compiled on its own, and every example program built with
# pkg-config and run without a server (it must print its usage, then fail
# cleanly on a refused connection). The prefix is removed afterwards.
#
# Usage: check_install.sh <build dir> <examples dir> <c++ compiler> [extra flags...]
set -euo pipefail

build=$1 examples=$2 cxx=$3
shift 3
extra=("$@")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name zorvocore.pc -print -quit)
[ -n "$pc" ] || fail "no zorvocore.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(realpath "$(pkg-config --variable=libdir zorvocore)")
includedir=$(realpath "$(pkg-config --variable=includedir zorvocore)")
version=$(pkg-config --modversion zorvocore)

# Each library: the real file, its soname link target and the link name.
for lib in zorvocore tavoconnect; do
    real=$libdir/lib$lib.so.$version
    [ -f "$real" ] && [ ! -L "$real" ] || fail "$real missing"
    [ -L "$libdir/lib$lib.so" ] || fail "lib$lib.so is not a link"
    [ "$(readlink -f "$libdir/lib$lib.so")" = "$(readlink -f "$real")" ] || fail "lib$lib.so points elsewhere"
    soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ -e "$libdir/$soname" ] || fail "soname $soname of lib$lib not installed"
done
readelf -d "$libdir/libzorvocore.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "zorvocore lacks RUNPATH \$ORIGIN"

# Only the public header set is installed, and each header stands alone.
[ -z "$(find "$prefix" -name '*.h' ! -path "$includedir/zorvocore/*")" ] || fail "headers outside zorvocore/"
for header in "$includedir"/zorvocore/*.h; do
    echo "#include \"zorvocore/$(basename "$header")\"" |
        "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags zorvocore) -x c++ - ||
        fail "$header does not compile on its own"
done

# Every example, built against the installed copy only.
for source in "$examples"/*.cpp; do
    name=$(basename "$source" .cpp)
    "$cxx" -std=c++20 -Wall -Wextra "${extra[@]}" -o "$prefix/$name" "$source" \
        $(pkg-config --cflags --libs zorvocore) -Wl,-rpath,"$libdir" || fail "$name does not build"
    status=0
    output=$("$prefix/$name" 2>&1) || status=$?
    [ "$status" = 2 ] && grep -q "^usage: $name " <<<"$output" || fail "$name without arguments: $status $output"
    # A port nobody listens on: the connect fails with the library's error.
    status=0
    output=$("$prefix/$name" 127.0.0.1 1 USER 2>&1) || status=$?
    [ "$status" = 1 ] && grep -q "^connect failed: error " <<<"$output" || fail "$name with no server: $status $output"
    echo "$name: built and ran against the installed copy"
done
