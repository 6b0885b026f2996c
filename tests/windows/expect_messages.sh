# shellcheck shell=bash
# The tool's message texts for the scenarios' expected lines, sourced by scenarios.sh: read once
# from include/ulpmc_messages.h and filled by the constant's name, so that a scenario names a
# message (msg kMsgFlashingFailed 8) and never spells its text.
#
#   messages_load HEADER DIR     reads the header's texts (scenario_check.py messages) into the
#                                table; false, with the reason printed, when it cannot
#   msg NAME [VALUE...]          prints the text of the constant NAME with each "%v" filled by the
#                                next VALUE, as test::fill (tests/support/messages.h) fills it
#   messages_self_check DIR      checks the table and msg against a program g++ builds in DIR from
#                                the header and test::fill; prints what differs, false then
#
# msg cannot stop the scenario it is written into (it runs in a command substitution), so a name
# the header lacks, a wrong number of values or a text that cannot be one expected line gives a
# text beginning with msg_refused instead: scenario_check.py refuses an expected line holding it
# and says why, and the tool never prints it, so it can match nothing.

expect_messages_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
declare -A messages=()
msg_refused="<msg refused>"  # the same marker as REFUSED in scenario_check.py
messages_header=""
messages_file=""

messages_load() {
  local header="$1" name text count=0
  messages_header="$header"
  messages_file="$2/messages.bin"
  mkdir -p "$2"
  if ! python3 "$expect_messages_dir/scenario_check.py" messages "$header" >"$messages_file"; then
    echo "scenarios: the message texts could not be read: $(tr '\0' ' ' <"$messages_file")"
    return 1
  fi
  while IFS= read -r -d '' name && IFS= read -r -d '' text; do
    messages[$name]="$text"
    count=$((count + 1))
  done <"$messages_file"
  if ((count == 0)); then
    echo "scenarios: no message texts in $header"
    return 1
  fi
}

msg() {
  local name="${1:-}"
  [[ $# -gt 0 ]] && shift
  if ! [[ "$name" =~ ^k[A-Za-z0-9_]+$ ]] || [[ -z "${messages[$name]+set}" ]]; then
    printf '%s %s is not a text constant of %s' "$msg_refused" "'$name'" "${messages_header##*/}"
    return 1
  fi
  # The walk of test::fill: while values remain, "%v" takes the next and "%%" is one "%"; after
  # the last value the rest is copied as it is. The values themselves are never read as formats.
  local format="${messages[$name]}" text="" i=0 used=0 wanted=0 c
  for ((i = 0; i < ${#format}; i++)); do
    if [[ "${format:i:2}" == %% ]]; then
      i=$((i + 1))
    elif [[ "${format:i:2}" == %v ]]; then
      wanted=$((wanted + 1))
      i=$((i + 1))
    fi
  done
  if ((wanted != $#)); then
    printf '%s %s takes %d value(s), given %d' "$msg_refused" "$name" "$wanted" "$#"
    return 1
  fi
  local values=("$@")
  for ((i = 0; i < ${#format}; i++)); do
    c="${format:i:1}"
    if ((used < ${#values[@]})) && [[ "$c" == % ]]; then
      if [[ "${format:i+1:1}" == % ]]; then
        i=$((i + 1))
      elif [[ "${format:i+1:1}" == v ]]; then
        text+="${values[used]}"
        used=$((used + 1))
        i=$((i + 1))
        continue
      fi
    fi
    text+="$c"
  done
  # One expected line each: EXPECT splits at '|' and the checker compares whole lines.
  if [[ "$text" == *$'\n'* || "$text" == *'|'* ]]; then
    printf '%s the text of %s holds a line break or a '"'|'"', so it cannot be one expected line' \
      "$msg_refused" "$name"
    return 1
  fi
  printf '%s' "$text"
}

# A string as a C string literal, for the programs below.
c_literal() {
  local text="${1//\\/\\\\}"
  printf '"%s"' "${text//\"/\\\"}"
}

messages_self_check() {
  local dir="$1" name text problems=()
  mkdir -p "$dir"
  # Every constant the table holds, as the compiler reads the header: the same bytes as the table.
  {
    printf '#include <cstdio>\n#include <cstring>\n#include "support/messages.h"\n'
    printf 'static void put(const std::string& s) { std::fwrite(s.c_str(), 1, s.size() + 1, stdout); }\n'
    printf 'int main(int argc, char**) {\n  if (argc == 1) {\n'
    while IFS= read -r -d '' name && IFS= read -r -d '' text; do
      printf '    put("%s");\n    put(%s);\n' "$name" "$name"
    done <"$messages_file"
    printf '    return 0;\n  }\n'
    # Fills to compare with msg: a format with a value each, several values, a value that holds
    # "%%v" and "%%%%" (which is not read again), a format with a lone "%%" and one with quotes.
    printf '  put(test::fill(kMsgFlashingFailed, "8"));\n'
    printf '  put(test::fill(kMsgProbeNext, "Corvo8", "Tessel6"));\n'
    printf '  put(test::fill(kMsgOpenFile, "100%%v%%%%.txt"));\n'
    printf '  put(test::fill(kMsgInternalSocLow, "25"));\n'
    printf '  put(test::fill(kMsgNoOption, "/F"));\n'
    printf '  put(test::fill(kMsgFlashingSucceeded));\n'
    printf '  put(test::fill(kMsgNotTiTxt, "fw.txt", kWalkTextAfterEnd, "7"));\n'
    printf '  put(std::string(kPrintedVersion) + "0001_0000");\n'
    printf '  return 0;\n}\n'
  } >"$dir/texts.cpp"
  if ! g++ -std=c++17 -I"$(dirname "$messages_header")" -I"$expect_messages_dir/.." -o "$dir/texts" "$dir/texts.cpp" >"$dir/compile.log" 2>&1; then
    echo "the program that prints the header's texts did not compile: $(head -n 3 "$dir/compile.log")"
    return 1
  fi
  "$dir/texts" >"$dir/compiled.bin"
  cmp -s "$dir/compiled.bin" "$messages_file" ||
    problems+=("the texts read from the header differ from the compiler's: cmp $dir/compiled.bin $messages_file")
  # Every text constant the header declares is in the table.
  local declared
  declared="$(grep -c 'constexpr char k' "$messages_header")"
  [[ "$declared" -eq "${#messages[@]}" ]] ||
    problems+=("the header declares $declared text constants, the table holds ${#messages[@]}")

  local filled=()
  mapfile -d '' filled < <("$dir/texts" fill)
  local got=(
    "$(msg kMsgFlashingFailed 8)"
    "$(msg kMsgProbeNext Corvo8 Tessel6)"
    "$(msg kMsgOpenFile '100%v%%.txt')"
    "$(msg kMsgInternalSocLow 25)"
    "$(msg kMsgNoOption /F)"
    "$(msg kMsgFlashingSucceeded)"
    "$(msg kMsgNotTiTxt fw.txt "$(msg kWalkTextAfterEnd)" 7)"
    "$(msg kPrintedVersion)0001_0000"
  )
  local i
  for i in "${!got[@]}"; do
    [[ "${got[i]}" == "${filled[i]:-<none>}" ]] ||
      problems+=("msg fill $((i + 1)): '${got[i]}', test::fill: '${filled[i]:-<none>}'")
  done

  # Refused, with the marker: a name not in the header or no name's shape, too few or too many
  # values, a text of two lines, a value with the separator of expected lines.
  local refused=(
    "$(msg kMsgNoSuchMessage)" "$(msg 'kMsg*')" "$(msg)" "$(msg kMsgFlashingFailed)"
    "$(msg kMsgFlashingFailed 8 9)" "$(msg kMsgFlashingSucceeded 0)" "$(msg kMsgResponseError 00)"
    "$(msg kMsgOpenFile 'a|b')"
  )
  for i in "${!refused[@]}"; do
    [[ "${refused[i]}" == "$msg_refused "* ]] ||
      problems+=("msg refusal $((i + 1)) not refused: '${refused[i]}'")
  done
  msg kMsgNoSuchMessage >/dev/null && problems+=("msg kMsgNoSuchMessage succeeds")

  [[ ${#problems[@]} -eq 0 ]] && return 0
  printf '%s\n' "${problems[@]}"
  return 1
}
