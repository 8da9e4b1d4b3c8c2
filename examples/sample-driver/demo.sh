#!/usr/bin/env bash
# The sample driver end to end, as a user meets it: registers the driver in a
# temporary directory (no root, no system files: unixODBC's ODBCSYSINI), makes
# a SQLite database and queries it through unixODBC's isql.
#
#   demo.sh [DRIVER_DIR]    the directory of libtalvosample.so and its core
#                           (default: build/examples/sample-driver/driver)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver_dir=${1:-$here/../../build/examples/sample-driver/driver}
driver=$(cd "$driver_dir" 2>/dev/null && pwd)/libtalvosample.so
if [ ! -f "$driver" ]; then
  echo "no sample driver in $driver_dir: build first (bash scripts/build.sh)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/odbcinst.ini" <<EOF
[TalvoSample]
Description = Talvo sample driver over SQLite
Driver = $driver
EOF
cat > "$work/odbc.ini" <<EOF
[talvo-demo]
Description = the demo's SQLite database
Driver = TalvoSample
Database = $work/demo.db
EOF
export ODBCSYSINI=$work
unset ODBCINI ODBCINSTINI
unset ENABLE_TALVO_LOG

echo "driver:     $driver"
echo "registered: $work/odbcinst.ini, $work/odbc.ini (ODBCSYSINI=$work)"
echo

# The table is made through the driver as well; isql tells of an error only
# with -v, and goes on with status 0.
created=$(isql talvo-demo -b -v 2>&1 <<'SQL'
CREATE TABLE fruit (id INTEGER PRIMARY KEY, name VARCHAR(12), price REAL, origin VARCHAR(12))
INSERT INTO fruit VALUES (1, 'Apple', 0.5, 'Normandy'), (2, 'Pear', 0.75, NULL), (3, 'Plum', 1.25, 'Damascus')
SQL
)
if grep -q "ERROR" <<<"$created"; then
  echo "$created" >&2
  exit 1
fi

echo "\$ echo 'SELECT id, name, price, origin FROM fruit ORDER BY id' | isql talvo-demo -b"
rows=$(echo "SELECT id, name, price, origin FROM fruit ORDER BY id" | isql talvo-demo -b -v 2>&1)
echo "$rows"
grep -q "3 rows fetched" <<<"$rows"
