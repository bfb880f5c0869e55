#!/usr/bin/env bash
# End-to-end test of the stocktake results window under a virtual X server.
# A library as the library system leaves it (BOOK with every declared field,
# kashibo and HKN; BOOK's files in other cases, as copied from Windows) and
# a ChkTBL with scans in the program's working directory; the library
# directory is the one remembered in the per-user settings. The main
# window's 点検結果 opens the window on the missing books (a screenshot goes
# to the build directory); 点検フラグ設定 asks (Enter alone: No, nothing
# written), then Yes marks BOOK, which the rizoda tool (another program)
# reads back; kvlchk-reconcile gives the same counts.
#
#   stocktake_results.sh <kvlchk> <rizoda> <kvlchk-reconcile> <kvl_grab_window> <build-dir>
set -euo pipefail
kvlchk=$1
rizoda=$2
reconcile=$3
grab=$4
outdir=$5

source "$(dirname "$0")/xvfb_session.sh"

lib="$work/library"
mkdir -p "$lib"
sjis() { iconv -f UTF-8 -t CP932; }

# BOOK with the fields the library system declares, in their order.
"$rizoda" create "$lib" BOOK BOOK_ID:integer tourokubi:date syomei1:string:60 syomei2:string:60 \
  syomei3:string:60 cyosya1:string:30 cyosya2:string:30 cyosya3:string:30 cyosya4:string:30 \
  NDC_ID:float kenmei1:memo HKN_ID:integer ZAIGEN_ID:integer UKEIRE_ID:integer \
  syuppansya:string:30 syuppannen:string:14 ookisa:string:15 pageSuu:string:10 kakaku:currency \
  seikyu:string:14 biko:string:10 kashidashiF:boolean yoyakuF:boolean kintaiF:boolean \
  heikaF:boolean tenkenF:boolean haikiF:boolean key1:string:30 key2:string:30 ISBN:string:13 \
  yobi1_ID:integer yobi2_ID:integer yobi3_ID:integer yobi4_ID:integer yobi5_ID:integer \
  haiki_date:date URL:string:100 >"$work/create.log" 2>&1 || fail "cannot create BOOK"
"$rizoda" create "$lib" kashibo BOOK_ID:integer NAME_ID:string:6 henkyakuyotei:date \
  kashidashiF:string:1 seitoNo:string:5 kashidashibi:date henkyakubi:date ISBN_ID:string:13 \
  >>"$work/create.log" 2>&1 || fail "cannot create kashibo"
"$rizoda" create "$lib" HKN HKN_ID:integer HKN:string:24 >>"$work/create.log" 2>&1 ||
  fail "cannot create HKN"
"$rizoda" create "$work/cwd" ChkTBL SNo:autoinc Book_ID:integer --index =SNo,primary \
  >>"$work/create.log" 2>&1 || fail "cannot create ChkTBL"

sjis >"$work/hkn.csv" <<'CSV'
"HKN_ID","HKN"
1,"図書室"
2,"書庫"
3,"学級文庫"
CSV
sjis >"$work/book.csv" <<'CSV'
"BOOK_ID","syomei2","cyosya1","seikyu","HKN_ID","kashidashiF","haikiF","tenkenF"
1001,"吾輩は猫である","夏目漱石","913.6ナ",1,"False","False","False"
1002,"坊っちゃん","夏目漱石","913.6ナ",1,"False","False","False"
1003,"銀河鉄道の夜","宮沢賢治","913.6ミ",1,"False","False","True"
1004,"注文の多い料理店","宮沢賢治","913.6ミ",1,"False","False","False"
1005,"日本の歴史","山田太郎","210ヤ",2,"False","False","False"
1006,"星の王子さま","サン＝テグジュペリ","953サ",1,"True","False","False"
1007,"ファーブル昆虫記","ファーブル","486フ",3,"False","False","False"
1008,"古い図鑑","図鑑編集部","460ズ",2,"False","True","False"
1009,"走れメロス","太宰治","913.6ダ",1,"False","False","False"
1010,"羅生門","芥川龍之介","913.6ア",3,"False","False","False"
CSV
sjis >"$work/kashibo.csv" <<'CSV'
"BOOK_ID","henkyakubi"
1009,
1002,2026-11-30
CSV
"$rizoda" import "$lib" HKN "$work/hkn.csv" >>"$work/create.log" 2>&1 || fail "cannot fill HKN"
"$rizoda" import "$lib" BOOK "$work/book.csv" >>"$work/create.log" 2>&1 || fail "cannot fill BOOK"
"$rizoda" import "$lib" kashibo "$work/kashibo.csv" >>"$work/create.log" 2>&1 ||
  fail "cannot fill kashibo"
for id in 1001 1002 1002 1009 1008 99999; do
  "$rizoda" insert "$work/cwd" ChkTBL Book_ID=$id >>"$work/create.log" 2>&1 || fail "cannot scan $id"
done
# Copied from a Windows machine: BOOK's files in other cases.
mv "$lib/BOOK.DAT" "$lib/Book.dat"
mv "$lib/BOOK.IDX" "$lib/book.idx"
[[ -e "$lib/BOOK.BLB" ]] && mv "$lib/BOOK.BLB" "$lib/Book.Blb"

# The library directory remembered from an earlier session.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/kvlchk"
printf '[stocktake]\nlibraryDir=%s\n' "$lib" >"$XDG_CONFIG_HOME/kvlchk/kvlchk.conf"

expected_counts="確認済 2
不明 5
貸出中 1
貸出中に読込 1
廃棄済に読込 1
未登録 1
重複 1"
counts=$("$reconcile" --library "$lib" --check "$work/cwd" 2>"$work/reconcile.log") ||
  fail "kvlchk-reconcile failed"
[[ "$counts" == "$expected_counts" ]] || fail "kvlchk-reconcile counted: $counts"

cd "$work/cwd"
"$kvlchk" >"$work/kvlchk.log" 2>&1 &
app_pid=$!
wid=$(await xdotool search --onlyvisible --name '^図書点検$' | head -n1) ||
  fail "no window titled 図書点検"

# 点検結果 (56, 243; 145 x 30) opens the results.
xdotool mousemove --window "$wid" 128 258 click 1
rid=$(await xdotool search --onlyvisible --name '^点検結果$' | head -n1) || fail "点検結果 opened no window"
eval "$(xdotool getwindowgeometry --shell "$rid")"
[[ "$WIDTH" == 800 && "$HEIGHT" == 560 ]] || fail "the results window is ${WIDTH}x${HEIGHT}, not 800x560"
sleep 1  # the grid paints its rows
shot="$outdir/stocktake_results.png"
"$grab" "$rid" "$shot" >/dev/null || fail "cannot grab the results window"
echo "screenshot: $shot"

dump_marks() {
  "$rizoda" dump "$lib" BOOK --format csv | tr -d '\r' | tail -n +2 |
    awk -F, '{ gsub(/"/, "", $26); print $1 "=" $26 }' | tr '\n' ' '
}
before=$(dump_marks)
[[ "$before" == *"1003=True"* ]] || fail "BOOK is not as filled: $before"

# 点検フラグ設定 (248, 492; 140 x 33): Enter alone answers No.
xdotool mousemove --window "$rid" 318 508 click 1
qid=$(await xdotool search --onlyvisible --name '^確認$' | head -n1) || fail "点検フラグ設定 asked nothing"
xdotool windowfocus --sync "$qid"
xdotool key Return
gone() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || echo gone; }
await gone 確認 >/dev/null || fail "Enter did not answer the question"
[[ "$(dump_marks)" == "$before" ]] || fail "No changed BOOK: $(dump_marks)"

# Again, and Yes: the scanned books marked, every other one cleared.
xdotool windowfocus --sync "$rid"
xdotool mousemove --window "$rid" 318 508 click 1
qid=$(await xdotool search --onlyvisible --name '^確認$' | head -n1) || fail "the second question did not come"
xdotool windowfocus --sync "$qid"
xdotool key y
iid=$(await xdotool search --onlyvisible --name '^図書登録$' | head -n1) || fail "no message after marking"
xdotool windowfocus --sync "$iid"
xdotool key Return
marks=$(dump_marks)
expected="1001=True 1002=True 1003=False 1004=False 1005=False 1006=False 1007=False 1008=True 1009=True 1010=False "
[[ "$marks" == "$expected" ]] || fail "BOOK's tenkenF after marking: $marks"

# Escape closes the results; Close ends the program.
xdotool windowfocus --sync "$rid" key Escape
await gone 点検結果 >/dev/null || fail "Escape did not close the results"
close_program
echo "marks: $marks"
