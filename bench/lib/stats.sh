# Statistics shared by the benchmark scripts (sourced, not run): every round's
# figure is collected, shown as min / median / max over the rounds, and a
# target is judged on the median.

# spread [FORMAT [SCALE]]: the numbers on stdin, one a line, each times SCALE
# (default 1), as "min / median / max" printed with FORMAT (default %.2f).
# The median of an even count is the mean of the middle two.
spread() {
  sort -g | awk -v f="${1:-%.2f}" -v s="${2:-1}" '{ v[NR] = $1 * s }
    END {
      if (NR == 0) { print "spread: no rounds" > "/dev/stderr"; exit 1 }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf f " / " f " / " f "\n", v[1], m, v[NR]
    }'
}

# median: the median of the numbers on stdin.
median() { spread %.17g | awk '{ print $3 }'; }

# quotient A B: A / B, at full precision.
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.17g\n", a / b }'; }

# meets VALUE OP TARGET: true when VALUE <= TARGET (OP "<=") or VALUE >= TARGET (OP ">=").
meets() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { exit !(op == "<=" ? v <= t : v >= t) }'; }
