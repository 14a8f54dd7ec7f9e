#!/usr/bin/env bash
# install_tree_test.sh BUILD_DIR WITH_GUI
# Installs the build into a scratch root as the Debian package lays it out
# (prefix /usr) and checks it as a user would meet it: every file where a
# Debian system looks for it and nothing elsewhere, the installed brenvo-cli
# working from PATH, man pages that name every command and option brenvo-cli
# takes and render without warnings, a bash completion that offers commands,
# options and chip names, and desktop data the validators accept.
set -uo pipefail
build=$1
with_gui=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
cd "$root" || exit 1
mapfile -t files < <(find . \( -type f -o -type l \) -printf '%P\n' | sort)

# ---- the file list ----
required=(
  usr/bin/brenvo-cli
  usr/lib/brenvo/infoICD.so
  usr/lib/udev/rules.d/70-brenvo.rules
  usr/share/brenvo/usb-ids.txt
  usr/share/man/man1/brenvo-cli.1
  usr/share/bash-completion/completions/brenvo-cli
  usr/share/zsh/vendor-completions/_brenvo-cli
  usr/share/mime/packages/brenvo.xml
)
if [[ $with_gui == ON ]]; then
  required+=(
    usr/bin/brenvo
    usr/share/man/man1/brenvo.1
    usr/share/applications/brenvo.desktop
    usr/share/metainfo/org.brenvo.Brenvo.metainfo.xml
    usr/share/brenvo/screenshot.png
    usr/share/icons/hicolor/scalable/apps/brenvo.svg
  )
  for size in 16 22 24 32 48 64 128 256; do required+=("usr/share/icons/hicolor/${size}x${size}/apps/brenvo.png"); done
fi
for f in "${required[@]}"; do [[ -f $f ]] || fail "not installed: /$f"; done
# Where each file may go: a file anywhere else would be left behind or clash
# with another package.
allowed='^usr/(bin/brenvo(-cli)?|lib/brenvo/.+|lib/udev/rules\.d/70-brenvo\.rules|share/brenvo/.+|share/man/man1/brenvo(-cli)?\.1|share/bash-completion/completions/brenvo-cli|share/zsh/vendor-completions/_brenvo-cli|share/mime/packages/brenvo\.xml|share/applications/brenvo\.desktop|share/metainfo/org\.brenvo\.Brenvo\.metainfo\.xml|share/icons/hicolor/[0-9x]+/apps/brenvo\.png|share/icons/hicolor/scalable/apps/brenvo\.svg)$'
for f in "${files[@]}"; do [[ $f =~ $allowed ]] || fail "installed outside the package's places: /$f"; done
# One uaccess line per id of the list, so the user at the seat needs no root.
ids=$(grep -cE '^[[:space:]]*[0-9A-Fa-f]{1,4}:[0-9A-Fa-f]{1,4}' usr/share/brenvo/usb-ids.txt)
rules=$(grep -c '^SUBSYSTEM=="usb", ATTRS{idVendor}=="[0-9a-f]\{4\}", ATTRS{idProduct}=="[0-9a-f]\{4\}", TAG+="uaccess"$' usr/lib/udev/rules.d/70-brenvo.rules)
[[ $ids == "$rules" ]] || fail "udev rule: $rules uaccess lines for $ids ids"

# ---- the installed command line, from PATH ----
export PATH=$root/usr/bin:$PATH BRENVO_HOME=$root/home
hash -r
out=$(brenvo-cli chips search W25Q64 2>&1) || fail "installed brenvo-cli chips search W25Q64: $out"
[[ $out == *W25Q64JV@SOIC8* ]] || fail "installed brenvo-cli finds no W25Q64JV@SOIC8"
# The names listing completion relies on: bare names, nothing else; no match is a failure.
out=$(brenvo-cli chips names w25q64jv@so) || fail "chips names w25q64jv@so"
[[ $out == "W25Q64JV@SOIC16"$'\n'"W25Q64JV@SOIC8" ]] || fail "chips names w25q64jv@so printed: $out"
out=$(brenvo-cli chips names NO-SUCH-CHIP) && fail "chips names for no chip exits 0"
[[ -z $out ]] || fail "chips names for no chip printed: $out"

# ---- the man pages against the command line's own help ----
page=usr/share/man/man1/brenvo-cli.1
plain=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$page")
section() {  # the text of the .SS section for command path $1
  awk -v want=".SS \"$1\"" '$0 == want {on = 1; next} on && /^\.S[SH]/ {exit} on' <<<"$plain"
}
# help_entries SECTION HELP: the first word of each entry of the help's SECTION ("Options", "Subcommands", ...)
help_entries() {
  awk -v s="$1:" '$0 == s {on = 1; next} /^[^ ]/ {on = 0} on && /^  [^ ]/ {print $1}' <<<"$2"
}
checked=0
check_command() {
  local path=$1 help text entry name
  # shellcheck disable=SC2086
  help=$(brenvo-cli $path --help 2>&1) || { fail "brenvo-cli $path --help"; return; }
  if [[ -n $path ]]; then
    text=$(section "$path")
    [[ -n $text ]] || { fail "man page: no section for '$path'"; return; }
    checked=$((checked + 1))
    for entry in $(help_entries Options "$help") $(help_entries Positionals "$help"); do
      for name in ${entry//,/ }; do
        [[ $name == -h || $name == --help ]] && continue
        grep -Eq -- "(^|[^-[:alnum:]])${name}([^-[:alnum:]]|\$)" <<<"$text" || fail "man page: '$path' does not name $name"
      done
    done
  fi
  for entry in $(help_entries Subcommands "$help"); do check_command "${path:+$path }$entry"; done
}
check_command ""
((checked >= 10)) || fail "man page: only $checked commands walked"
for heading in SYNOPSIS COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -qx "\.SH $heading" "$page" || fail "man page: no $heading"
done
for p in usr/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$p renders with warnings: $warnings"
done

# ---- bash completion, as bash-completion loads it ----
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # complete WORD... : what completing the last word offers; the words are
  # given as readline splits them ('@' breaks a word).
  complete_line() {
    bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      # bash-completion may take "@" out of the word breaks; bash has it, and a
      # chip name must complete either way.
      [[ $COMP_WORDBREAKS == *@* ]] || COMP_WORDBREAKS+=@
      COMP_WORDS=()
      for w; do [[ $w == "'"''"'" ]] && w=""; COMP_WORDS+=("$w"); done
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="${COMP_WORDS[*]}"; COMP_LINE=${COMP_LINE// @ /@}; COMP_LINE=${COMP_LINE// @/@}; COMP_POINT=${#COMP_LINE}
      _brenvo_cli
      printf "%s\n" "${COMPREPLY[@]}"' _ usr/share/bash-completion/completions/brenvo-cli "$@"
  }
  expect() {  # expect "WORDS" WANTED...: every WANTED is offered
    local words=$1 want got
    shift
    # shellcheck disable=SC2086
    got=$(complete_line $words)
    for want in "$@"; do grep -qx -- "$want" <<<"$got" || fail "bash completion of '$words' does not offer '$want' (got: $(head -5 <<<"$got" | tr '\n' ' '))"; done
  }
  expect "brenvo-cli ''" chips convert read programmers
  expect "brenvo-cli chips s" search select stats
  expect "brenvo-cli read --" --chip --input --output --virtual
  expect "brenvo-cli read --chip W25Q64J" W25Q64JV@SOIC8
  expect "brenvo-cli read --chip W25Q64JV @ SO" SOIC8
  expect "brenvo-cli chips info w25q64j" W25Q64JV@SOIC8
  expect "brenvo-cli --help ''" chips
  got=$(complete_line brenvo-cli read --virtual --socket '')
  grep -q SOIC8 <<<"$got" && fail "bash completion offers chip names for --socket"
else
  echo "SKIP: bash completion (no bash-completion)"
fi
if command -v zsh >/dev/null; then
  zsh -n usr/share/zsh/vendor-completions/_brenvo-cli || fail "zsh completion does not parse"
fi

# ---- desktop data ----
if [[ $with_gui == ON ]]; then
  if command -v desktop-file-validate >/dev/null; then
    msg=$(desktop-file-validate usr/share/applications/brenvo.desktop 2>&1) || fail "desktop entry: $msg"
  fi
  if command -v appstreamcli >/dev/null; then
    # The screenshot is the installed file: there is no web address to give.
    msg=$(appstreamcli validate --no-net --no-color usr/share/metainfo/org.brenvo.Brenvo.metainfo.xml 2>&1 | grep '^E:' | grep -v web-url-expected)
    [[ -z $msg ]] || fail "AppStream data: $msg"
  fi
  if command -v xmllint >/dev/null; then
    xmllint --noout usr/share/mime/packages/brenvo.xml || fail "MIME types do not parse"
  fi
fi

if ((failures)); then echo "$failures failed"; exit 1; fi
echo "install tree: ${#files[@]} files, $checked commands in the man page"
