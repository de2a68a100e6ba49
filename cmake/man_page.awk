# The manual page ostrela(1), in roff, from the command-line reference
# docs/command-line.md: its heading gives way to NAME, the rest is the
# DESCRIPTION; paragraphs, ``` blocks, tables (each row a tagged paragraph:
# the first cell the tag, the others its text, the header row left out) and
# `code` (bold) are what that document uses.
#   awk -v version=0.1 -v date=2026-12-28 -v summary="..." -f man_page.awk docs/command-line.md
BEGIN {
  print ".TH OSTRELA 1 \"" date "\" \"Ostrela " version "\" \"User Commands\""
  # no hyphenation (options and paths stay whole), ragged right
  print ".nh"
  print ".ad l"
  print ".SH NAME"
  print "ostrela \\- " escape(summary)
  print ".SH DESCRIPTION"
  paragraph = 0; code = 0; table_row = 0
}

# backslashes as roff's escape, a line start that roff reads as a request
function escape(text) {
  gsub(/\\/, "\\e", text)
  return text
}
function line_out(text) {
  if (text ~ /^[.']/)
    text = "\\&" text
  print text
}
# `code` bold; in code its hyphens are roff's minus (so options copy as typed)
# and a line may break after a comma
function inline(text,    out, start, stop, span) {
  text = escape(text)
  out = ""
  while ((start = index(text, "`")) > 0) {
    stop = index(substr(text, start + 1), "`")
    if (stop == 0)
      break
    span = substr(text, start + 1, stop - 1)
    gsub(/-/, "\\-", span)
    gsub(/,/, ",\\:", span)
    out = out substr(text, 1, start - 1) "\\fB" span "\\fR"
    text = substr(text, start + stop + 1)
  }
  return out text
}
# a table row's cells, split at the bars outside `code`
function cells(row, parts,    n, i, c, quoted, cell) {
  sub(/^[ \t]*\|/, "", row)
  sub(/\|[ \t]*$/, "", row)
  n = 0; quoted = 0; cell = ""
  for (i = 1; i <= length(row); i++) {
    c = substr(row, i, 1)
    if (c == "`")
      quoted = !quoted
    if (c == "|" && !quoted) {
      parts[++n] = cell
      cell = ""
    } else {
      cell = cell c
    }
  }
  parts[++n] = cell
  for (i = 1; i <= n; i++)
    gsub(/^[ \t]+|[ \t]+$/, "", parts[i])
  return n
}

code && /^```/ { print ".fi"; print ".RE"; code = 0; paragraph = 0; next }
code { line = escape($0); gsub(/-/, "\\-", line); line_out(line); next }
/^```/ { print ".PP"; print ".RS 4"; print ".nf"; code = 1; next }
/^# / { next }
/^[ \t]*$/ { paragraph = 0; table_row = 0; next }
/^[ \t]*\|/ {
  table_row++
  if (table_row == 1 || $0 ~ /^[ \t|:-]+$/)
    next
  n = cells($0, part)
  print ".TP"
  line_out(inline(part[1]))
  for (i = 2; i <= n; i++)
    line_out(inline(part[i]))
  paragraph = 0
  next
}
{
  if (!paragraph)
    print ".PP"
  paragraph = 1
  line_out(inline($0))
}
