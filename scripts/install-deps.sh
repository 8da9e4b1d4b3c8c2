#!/usr/bin/env bash
# Installs every build and test dependency: Debian's packages, and the npm
# package odbc (the Node.js client of the end-to-end tests), built from source
# against the machine's Node.js headers into .deps/node (ignored by git).
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  g++ libtsan2 cmake make pkg-config binutils python3 openssl util-linux mount
  zlib1g-dev
  libmono-2.0-dev libmonosgen-2.0-dev mono-mcs mono-runtime mono-runtime-common
  libmono-corlib4.5-cil libmono-system4.0-cil libmono-system-core4.0-cil
  libmono-system-data4.0-cil libmono-system-xml4.0-cil
  libmono-system-configuration4.0-cil libmono-system-design4.0-cil
  libmono-system-drawing4.0-cil libmono-system-management4.0-cil
  libmono-system-numerics4.0-cil
  libmono-system-runtime-serialization-formatters-soap4.0-cil
  libmono-system-security4.0-cil libmono-system-transactions4.0-cil
  libmono-system-web4.0-cil libmono-system-windows-forms4.0-cil
  libmono-security4.0-cil libmono-i18n4.0-cil libmono-i18n-cjk4.0-cil
  libmono-i18n-mideast4.0-cil libmono-i18n-other4.0-cil
  libmono-i18n-rare4.0-cil libmono-i18n-west4.0-cil
  unixodbc-dev unixodbc odbcinst libodbcinst2 libiodbc2
  libsqlite3-0 sqlite3 python3-pyodbc libdbd-odbc-perl golang-go
  libgtest-dev libbenchmark-dev strace valgrind clang-format
  openjdk-17-jdk-headless nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Where Node.js came from elsewhere than Debian's archive (the machine's own
# Node.js 20 brings npm and its headers in /usr/include/node), Debian's npm
# and headers would conflict with it; they are asked for only when missing.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ -e /usr/include/node/node_api.h ] || missing+=(libnode-dev)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm package odbc, its addon built by node-gyp against /usr/include/node
# (never a downloaded binary: --ignore-scripts skips its prebuilt install).
# A stamp records the version and the Node.js that it was built for.
node_odbc_version=2.6.0
node_dir=${TALVORT_NODE_DIR:-$(cd "$(dirname "$0")/.." && pwd)/.deps/node}
stamp="odbc@$node_odbc_version node-$(node --version)"
if [ "$(cat "$node_dir/stamp" 2>/dev/null)" != "$stamp" ] ||
   ! compgen -G "$node_dir/node_modules/odbc/lib/bindings/*/odbc.node" >/dev/null; then
  echo "building the npm package odbc@$node_odbc_version in $node_dir"
  rm -rf "$node_dir"
  mkdir -p "$node_dir"
  (cd "$node_dir" &&
     npm install --ignore-scripts --no-audit --no-fund --no-save --loglevel=error \
       "odbc@$node_odbc_version" >/dev/null &&
     cd node_modules/odbc &&
     ../.bin/node-pre-gyp rebuild --build-from-source --nodedir=/usr >"$node_dir/build.log" 2>&1) ||
    { echo "building odbc failed; see $node_dir/build.log" >&2; exit 1; }
  echo "$stamp" >"$node_dir/stamp"
fi
