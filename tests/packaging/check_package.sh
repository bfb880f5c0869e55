#!/usr/bin/env bash
# Checks the Debian package scripts/package.sh built: the files it holds, its
# computed dependencies, the desktop entry and AppStream metadata (validated as
# installed), the manual pages (every command of rizoda documented), the bash
# completion, lintian (no errors; only the warnings listed below), and the
# package installed with dpkg into a scratch root, whose programs run, and
# removed again without a trace.
#
#   check_package.sh <package.deb>
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kvl-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

desktop=usr/share/applications/jp.milanoa.kvlchk.desktop
metainfo=usr/share/metainfo/jp.milanoa.kvlchk.metainfo.xml
files=(
  usr/bin/kvlchk usr/bin/rizoda usr/bin/kvlchk-reconcile
  "$desktop" "$metainfo"
  usr/share/icons/hicolor/scalable/apps/kvlchk.svg
  usr/share/icons/hicolor/48x48/apps/kvlchk.png
  usr/share/icons/hicolor/128x128/apps/kvlchk.png
  usr/share/man/man1/kvlchk.1.gz usr/share/man/man1/rizoda.1.gz
  usr/share/man/man1/kvlchk-reconcile.1.gz
  usr/share/bash-completion/completions/rizoda
  usr/share/doc/kvlchk/copyright usr/share/doc/kvlchk/changelog.Debian.gz
  usr/share/doc/kvlchk/README.md
)

# ---- The files and the control fields -----------------------------------------
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read $deb"
for f in "${files[@]}"; do
  grep -qE " \./$f\$" <<<"$listing" || fail "the package lacks /$f"
done
for f in usr/bin/kvlchk usr/bin/rizoda usr/bin/kvlchk-reconcile; do
  grep -qE "^-rwxr-xr-x root/root .* \./$f\$" <<<"$listing" || fail "/$f is not an executable of root"
done
echo "files: ${#files[@]} expected files present"

[[ $(dpkg-deb -f "$deb" Package) == kvlchk ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
# From dpkg-shlibdeps: versioned, from the programs' libraries.
for lib in libc6 'libstdc\+\+6' libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 zlib1g libicu \
           libxlsxwriter; do
  grep -qE "(^|, )$lib[0-9]* \(>= " <<<"$depends" || fail "Depends lacks a versioned $lib: $depends"
done
for pkg in fonts-ipafont-gothic fonts-ipafont-mincho qt6-qpa-plugins; do
  grep -qE "(^|, )$pkg(,|$)" <<<"$depends" || fail "Depends lacks $pkg: $depends"
done
echo "Depends: $depends"

# ---- Installed into a scratch root ---------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg cannot install the package into a scratch root"; }
[[ $(dpkg-query --root="$root" -W -f='${Status}' kvlchk) == "install ok installed" ]] ||
  fail "the package is not installed in the scratch root"

desktop-file-validate "$root/$desktop" || fail "desktop-file-validate: $desktop"
grep -qx 'Name\[ja\]=図書点検' "$root/$desktop" || fail "the desktop entry's Japanese name"
grep -qx 'Categories=.*Office;.*' "$root/$desktop" && grep -qx 'Categories=.*Education;.*' "$root/$desktop" ||
  fail "the desktop entry's categories"
grep -qx 'Icon=kvlchk' "$root/$desktop" || fail "the desktop entry's icon"
grep -qx 'Exec=kvlchk' "$root/$desktop" || fail "the desktop entry's program"
appstreamcli validate --no-net --pedantic "$root/$metainfo" || fail "appstreamcli validate: $metainfo"
for size in 48 128; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/kvlchk.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not a PNG of that size"
done
echo "desktop entry, AppStream metadata and icons: valid"

for program in kvlchk rizoda kvlchk-reconcile; do
  missing=$(ldd "$root/usr/bin/$program" | grep 'not found' || true)
  [[ -z $missing ]] || fail "$program needs libraries that are not there: $missing"
done
rizoda=$root/usr/bin/rizoda
help=$("$rizoda" --help) || fail "rizoda --help from the scratch root"
"$root/usr/bin/kvlchk-reconcile" --help >"$work/reconcile-help" ||
  fail "kvlchk-reconcile --help from the scratch root"
[[ -s $work/reconcile-help ]] || fail "kvlchk-reconcile --help printed nothing"
# The installed tool works on a table.
data=$work/data
mkdir "$data"
"$rizoda" create "$data" ChkTBL SNo:autoinc Book_ID:integer --index =SNo,primary >/dev/null
"$rizoda" insert "$data" ChkTBL Book_ID=12345 >/dev/null
[[ $("$rizoda" count "$data" ChkTBL) == 1 ]] || fail "rizoda from the scratch root counts wrong"
"$rizoda" verify "$data" ChkTBL >/dev/null || fail "rizoda verify from the scratch root"
echo "programs: run from the scratch root"

# ---- Manual pages ------------------------------------------------------------------------
commands=$(sed -n 's/^  rizoda \([a-z]\+\) DIR TABLE.*/\1/p' <<<"$help")
[[ $(wc -w <<<"$commands") -ge 12 ]] || fail "rizoda --help lists too few commands: $commands"
for page in kvlchk rizoda kvlchk-reconcile; do
  gz=$root/usr/share/man/man1/$page.1.gz
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$gz" >"$work/$page.txt" 2>"$work/$page.err" ||
    fail "man $page does not render"
  [[ ! -s $work/$page.err ]] || { cat "$work/$page.err"; fail "man $page renders with warnings"; }
done
for c in $commands; do
  # Documented under COMMANDS, and shown in an example.
  grep -qE "^       $c DIR TABLE" "$work/rizoda.txt" || fail "man rizoda does not document '$c'"
  grep -qE "^ +rizoda $c " "$work/rizoda.txt" || fail "man rizoda has no example of '$c'"
done
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$("$rizoda" dump --help; "$rizoda" import --help;
                "$rizoda" repair --help; "$rizoda" create --help)" | sort -u); do
  grep -qF -- "$option" "$work/rizoda.txt" || fail "man rizoda does not mention $option"
done
grep -qF -- '--library' "$work/kvlchk-reconcile.txt" || fail "man kvlchk-reconcile lacks --library"
echo "manual pages: render cleanly; rizoda's $(wc -w <<<"$commands") commands documented with examples"

# ---- bash completion ----------------------------------------------------------------------
complete_line() {
  # Prints the completions bash offers for the words given (the last one being
  # completed), with the installed completion file.
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _rizoda rizoda "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/rizoda" "$@"
}
[[ $(complete_line rizoda re) == repair ]] || fail "completion of 'rizoda re'"
[[ $(complete_line rizoda import "$data" ChkTBL x.csv --enc) == --encoding ]] ||
  fail "completion of an import option"
[[ $(complete_line rizoda import "$data" ChkTBL x.csv --encoding "") == $'cp932\nutf-8' ]] ||
  fail "completion of --encoding's values"
[[ $(complete_line rizoda dump "$data" C) == ChkTBL ]] || fail "completion of a table name"
[[ $(complete_line rizoda verify "$data" ChkTBL --p) == --password ]] || fail "completion of verify's option"
echo "bash completion: commands, options, values and table names"

# ---- lintian -------------------------------------------------------------------------------
# Warnings that may remain, each for a reason given in the README ("Install");
# any other warning fails the check until it is mended or explained there.
#   initial-upload-closes-no-bugs: the package is not uploaded to Debian, so
#   its first changelog entry has no "intent to package" bug to close.
accepted=" initial-upload-closes-no-bugs "
lintian --tag-display-limit 0 --display-level ">=warning" "$deb" >"$work/lintian.txt" 2>&1 || true
grep -E '^[EW]: ' "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi
while read -r kind _ tag _; do
  [[ $kind == W: ]] || continue
  [[ $accepted == *" $tag "* ]] || fail "lintian warning not accounted for: $tag"
done <"$work/lintian.txt"
echo "lintian: no errors"

# ---- Removed without a trace ----------------------------------------------------------------
dpkg --root="$root" --force-not-root --log=/dev/null -r kvlchk >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg cannot remove the package"; }
left=$(find "$root/usr" -type f 2>/dev/null | head -n5 || true)
[[ -z $left ]] || fail "files left after removal: $left"
echo "package check: passed"
