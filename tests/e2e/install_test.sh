#!/usr/bin/env bash
# A driver built the way the README tells driver authors, against what
# `cmake --install` installed and nothing from the build tree: the sample
# driver's sources under another name, compiled with the installed header,
# linked to the installed library, its core compiled against the installed
# Morvex.dll. isql then queries through it.
#   install_test.sh BUILD_DIR SOURCE_DIR GENERATED_DIR
set -euo pipefail
build=$1 source=$2 generated=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
driver_dir=$work/drivers/mine
mkdir -p "$driver_dir"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libtalvort.x64.6.so lib/libtalvort-compat.x64.6.so lib/talvort/Morvex.dll \
         include/talvort/talvort.h include/talvort/odbc_macros.h include/talvort/odbc_functions.def; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

# The installed header leaves none of the table's macros behind in a driver.
printf '#include <talvort/talvort.h>\n#if defined(P) || defined(ODBC_FUNCTION)\n#error a table macro leaked\n#endif\n' |
  cc -fsyntax-only -Wall -Werror -x c -I"$prefix/include" -

cc -shared -fPIC -Wall -Wextra -Werror -fvisibility=hidden \
   -DSAMPLE_CORE_NAME='"MyCore"' -I"$prefix/include" -I"$generated" \
   -o "$driver_dir/libmydriver.so" "$source/examples/sample-driver/driver/sample_driver.c" \
   -L"$prefix/lib" -l:libtalvort.x64.6.so -Wl,-rpath,"$prefix/lib" -Wl,--no-undefined -lpthread -ldl
mcs -nologo -warnaserror+ -target:library -unsafe+ -out:"$driver_dir/MyCore.DLL" \
    -r:"$prefix/lib/talvort/Morvex.dll" "$source"/examples/sample-driver/core/*.cs "$generated/Stubs.g.cs"

# The driver needs the installed library, and nothing of the build tree.
if readelf -d "$driver_dir/libmydriver.so" | grep -F "$build"; then
  echo "the driver refers to the build tree" >&2
  exit 1
fi
env -u LD_LIBRARY_PATH ldd "$driver_dir/libmydriver.so" | grep -F "$prefix/lib/libtalvort.x64.6.so" >/dev/null

mkdir -p "$work/ini"
: > "$work/ini/odbcinst.ini"
out=$(echo "SELECT 'through the installed library', 6 * 7" |
      ODBCSYSINI=$work/ini isql "DRIVER=$driver_dir/libmydriver.so;Database=$work/mine.db" -k -b -v -d'|' 2>&1)
echo "$out"
[ "$out" = "through the installed library|42" ]
