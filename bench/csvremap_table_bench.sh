#!/bin/sh
# The peak memory and time of a csvremap program on a small workbook whose
# formulas fill column A with cells of 32,767 characters: N rows (each row
# about 100 bytes of workbook) for each N given.
# Usage: bench/csvremap_table_bench.sh PROGRAM [rows...] (default 1000 2100 8000)
# CSVREMAP_BENCH_SECONDS bounds each run (default 300). Prints one line per
# size: workbook bytes, exit code, seconds, peak resident KB of the program
# and its last line.
set -eu
program=$1
shift
sizes=${*:-1000 2100 8000}
bound=${CSVREMAP_BENCH_SECONDS:-300}

work=$(mktemp -d "${TMPDIR:-/tmp}/csvremap-table-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'P1-01;1\r\n' > "$work/in.csv"

for n in $sizes; do
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n'
        printf '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        printf 'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        printf 'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        printf 'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" '
        printf 'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">\n'
        printf '<office:body><office:spreadsheet><table:table table:name="T">\n'
        printf '<table:table-row><table:table-cell office:value-type="string"><text:p>ID</text:p></table:table-cell></table:table-row>\n'
        # Rows written out: the office refuses a repeated row of this formula.
        awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
            print "<table:table-row><table:table-cell table:formula=\"of:=REPT(&quot;x&quot;;32767)\"/></table:table-row>" }'
        printf '</table:table></office:spreadsheet></office:body></office:document>\n'
    } > "$work/t.fods"
    bytes=$(wc -c < "$work/t.fods")
    code=0
    /usr/bin/time -f '%e %M' -o "$work/time" timeout "$bound" "$program" "/i:$work/in.csv" "/t:$work/t.fods" \
        > "$work/console" 2>&1 || code=$?
    read -r seconds peak <<END
$(tail -n 1 "$work/time")
END
    last=$(grep -v '^\s*$' "$work/console" | tail -n 1 || true)
    echo "$n rows, $bytes bytes: exit $code, $seconds s, peak $peak KB: $last"
done
