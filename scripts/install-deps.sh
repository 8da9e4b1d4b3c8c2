#!/usr/bin/env bash
# Installs every build and test dependency from Debian's archive.
# Idempotent: when every package is already installed it only checks and returns.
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
  libsqlite3-0 sqlite3 python3-pyodbc libdbd-odbc-perl
  libgtest-dev libbenchmark-dev strace valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
