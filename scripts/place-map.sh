#!/usr/bin/env bash
# Writes the place map: for every place constant (`constexpr Place kAt... =
# MakePlace(module, site);`) the number that the failure report prints for it,
# "SSSS:OOOO", its name and each file:line that passes it. A report's place
# is looked up here. Two constants with one number would make a report
# ambiguous, so they stop the build.
#
#   place-map.sh OUTPUT SOURCE_ROOT FOLDER...
#
# FOLDERs are searched below SOURCE_ROOT for .h and .cpp files; the map names
# files relative to SOURCE_ROOT.
set -euo pipefail

if (($# < 3)); then
    echo "usage: $0 OUTPUT SOURCE_ROOT FOLDER..." >&2
    exit 2
fi
output=$1
root=$2
shift 2

cd "$root"
files=()
while IFS= read -r -d '' f; do files+=("${f#./}"); done < <(
    find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | LC_ALL=C sort -z)

temporary="$output.tmp.$$"
trap 'rm -f "$temporary"' EXIT

{
    echo "# Place numbers of the failure report (\"Runtime error NNN at SSSS:OOOO.\"),"
    echo "# each with its constant and the call sites that pass it."
    if ((${#files[@]})); then
        # Each file is read twice: the first round learns the constants, the
        # second finds their uses.
        LC_ALL=C awk -v count="${#files[@]}" '
        function value(expr, where,    e, digits, i, v, c) {
            e = expr
            gsub(/^[ \t]+|[ \t]+$/, "", e)
            if (e ~ /^0[xX][0-9A-Fa-f]+$/) {
                digits = toupper(substr(e, 3)); v = 0
                for (i = 1; i <= length(digits); i++)
                    v = v * 16 + index("0123456789ABCDEF", substr(digits, i, 1)) - 1
                return v
            }
            if (e ~ /^[0-9]+$/) return e + 0
            if (e in module) return module[e]
            printf "%s: cannot tell the value of \"%s\"\n", where, e > "/dev/stderr"
            failed = 1
            return 0
        }
        function hex4(v) { return sprintf("%04X", v) }
        function strip(line) { sub(/\/\/.*/, "", line); return line }
        FNR == 1 { round = (++opened <= count) ? 1 : 2; pending = "" }
        round == 1 {
            line = strip($0)
            if (line ~ /constexpr[ \t]+uint16_t[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*(0[xX][0-9A-Fa-f]+|[0-9]+)[ \t]*;/) {
                s = line
                sub(/.*constexpr[ \t]+uint16_t[ \t]+/, "", s)
                name = s; sub(/[ \t]*=.*/, "", name)
                v = s; sub(/[^=]*=[ \t]*/, "", v); sub(/[ \t]*;.*/, "", v)
                module[name] = value(v, FILENAME ":" FNR)
            }
            # A definition that the formatter broke over lines is joined first.
            if (pending != "") { line = pending " " line; pending = "" }
            else if (line ~ /constexpr[ \t]+Place[ \t]+kAt[A-Za-z0-9_]*[ \t]*=/) { startLine = FNR }
            else next
            if (line !~ /;/) { pending = line; next }
            if (line !~ /MakePlace[ \t]*\(/) next
            name = line; sub(/.*constexpr[ \t]+Place[ \t]+/, "", name); sub(/[ \t]*=.*/, "", name)
            args = line; sub(/.*MakePlace[ \t]*\(/, "", args); sub(/\).*/, "", args)
            split(args, part, ",")
            where = FILENAME ":" startLine
            if (name in defined) {
                printf "%s: %s is defined twice (also %s)\n", where, name, defined[name] > "/dev/stderr"
                failed = 1
            }
            defined[name] = where
            number[name] = hex4(value(part[1], where)) ":" hex4(value(part[2], where))
            next
        }
        round == 2 {
            line = strip($0)
            while (match(line, /kAt[A-Za-z0-9_]+/)) {
                name = substr(line, RSTART, RLENGTH)
                before = substr(line, 1, RSTART - 1)
                after = substr(line, RSTART + RLENGTH, 1)
                line = substr(line, RSTART + RLENGTH)
                if (!(name in number)) continue
                if (before ~ /[A-Za-z0-9_]$/ || after ~ /[A-Za-z0-9_]/) continue
                if (FILENAME ":" FNR == defined[name]) continue
                uses[name] = uses[name] " " FILENAME ":" FNR
            }
        }
        END {
            for (name in number) {
                n = number[name]
                if (n in owner) {
                    printf "%s and %s share the place number %s\n", owner[n], name, n > "/dev/stderr"
                    failed = 1
                }
                owner[n] = name
                print n " " name (name in uses ? uses[name] : " (no call site)") | "LC_ALL=C sort"
            }
            close("LC_ALL=C sort")
            exit failed
        }' "${files[@]}" "${files[@]}"
    fi
} > "$temporary"
mv "$temporary" "$output"
trap - EXIT
