# The suite's chart: ratio engine/SQLite per workload (lower is better), one
# bar per table and size, on a logarithmic axis with the line of parity.
# Usage: gnuplot -e "data='results.dat'; out='results.png'" chart.gp
if (!exists("data")) data = 'results.dat'
if (!exists("out")) out = 'results.png'
cols = int(system("head -1 '" . data . "' | wc -w"))
set terminal pngcairo size 1400,700 font "DejaVu Sans,10" noenhanced
set output out
set title "Engine time / SQLite time per workload (below 1: the engine is faster)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [1e-7:30]
set format y "%g"
set ylabel "ratio engine / SQLite (log scale)"
set grid ytics
set xtics rotate by -35 scale 0
set key outside right top
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb "#c00000" front
plot for [i=2:cols] data using i:xtic(1) title columnheader(i)
