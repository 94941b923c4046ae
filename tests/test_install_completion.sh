#!/bin/bash
# Checks an installed bash completion of orvanectl: that it registers itself
# when loaded alone (as bash-completion loads it, by the command's name), what
# it offers for a table of command lines, and that the manual page has a
# section for every command it offers. The saved controllers come from a
# stand-in orvanectl that prints them as `orvanectl --json controllers` does.
# Usage: test_install_completion.sh COMPLETION_FILE MAN_PAGE.gz WORK_DIR
set -u
completion=$1
man_page=$2
work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin" "$work/cwd/folder-a" "$work/cwd/folder-b"
: >"$work/cwd/a-file"
cat >"$work/bin/orvanectl" <<'EOF'
#!/bin/sh
[ "$*" = "--json controllers" ] || exit 1
[ -n "${ORVANECTL_FAILS:-}" ] && { echo "cannot read the preferences" >&2; exit 7; }
cat <<'JSON'
[
  {"address": "bench-7.local", "user": "admin, \"ops\"", "certificate": null,
   "host_key": null, "last": true},
  {"address": "fe80::1", "user": "x", "certificate": "SHA256:ab", "host_key": null, "last": false},
  {"address": "192.168.1.40", "user": "", "certificate": null, "host_key": null, "last": false}
]
JSON
EOF
chmod +x "$work/bin/orvanectl"
PATH=$work/bin:$PATH
cd "$work/cwd" || exit 1

# shellcheck source=/dev/null
. "$completion"
registered=$(complete -p orvanectl 2>&1)
[ "$registered" = "complete -F _orvanectl orvanectl" ] ||
    fail "loading the completion registers \"$registered\""

# Sets COMP_WORDS as readline does for LINE typed up to its end: words split at
# blanks, and each run of "=" or ":" (both in COMP_WORDBREAKS) a word of its own.
split_line() {
    local line=$1 word='' c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=''
        elif [[ $c == [=:] && -n $word && $word != [=:]* ||
            $c != [=:] && $word == [=:]* ]]; then
            COMP_WORDS+=("$word")
            word=$c
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

# check LINE EXPECTED: the candidates offered at the end of LINE, sorted and
# joined by blanks (what replaces the text after the last "=" or ":").
check() {
    local line=$1 expected=$2 got errors
    split_line "$line"
    COMPREPLY=()
    errors=$(_orvanectl orvanectl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>&1 >/dev/null)
    _orvanectl orvanectl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    [[ $got == "$expected" ]] || fail "'$line' offers [$got], not [$expected]"
    [[ -z $errors ]] || fail "'$line' writes to standard error: $errors"
}

check 'orvanectl d' 'delete describe detach devices discover discovered download'
check 'orvanectl --json p' 'pin programs'
check 'orvanectl --port 443 --user admin st' 'start stop'
check 'orvanectl --v' '--verbose --version'
check 'orvanectl logs --f' '--fingerprint --follow'
check 'orvanectl upload --s' '--show-files --ssh-port --start'
check 'orvanectl delete x --y' '--yes'
check 'orvanectl discover --se' '--seconds'
check 'orvanectl logs --level ' 'all error info warn'
check 'orvanectl logs --level=w' 'warn'
check 'orvanectl logs --until ' ''
check 'orvanectl tail --r' '--reconnect'
check 'orvanectl --controller ' '192.168.1.40 bench-7.local fe80::1'
check 'orvanectl --controller=b' 'bench-7.local'
check 'orvanectl --controller=' '192.168.1.40 bench-7.local fe80::1'
check 'orvanectl --controller fe80:' ':1'
# shellcheck disable=SC2154 # set by the completion file
check 'orvanectl --controller bench-7.local ' "$(compgen -W "$_orvanectl_commands" | sort | tr '\n' ' ' | sed 's/ $//')"
check 'orvanectl pin ' 'forget show'
check 'orvanectl pin forget 19' '192.168.1.40'
check 'orvanectl pin show bench-7.local ' ''
check 'orvanectl upload ' 'folder-a folder-b'
check 'orvanectl upload folder-a ' ''
check 'orvanectl download ' ''
check 'orvanectl download tank-level-alarm f' 'folder-a folder-b'
check 'orvanectl start ' ''
check 'orvanectl request ' '-'
ORVANECTL_FAILS=1 check 'orvanectl --controller ' ''
ORVANECTL_FAILS=1 check 'orvanectl pin show ' ''

# Every command offered has its section in the manual page (the sections'
# headings are indented by three blanks; "start|stop|restart ID" names three).
if command -v groff >/dev/null; then
    documented=$(gzip -dc "$man_page" | groff -man -Tascii -P-cbou 2>/dev/null |
        sed -n 's/^   \([a-z][a-z|]*\).*/\1/p' | tr '|' '\n' | sort -u)
    for command in $_orvanectl_commands; do
        grep -q -x -F "$command" <<<"$documented" || fail "the manual page has no section on $command"
    done
fi

[ "$failures" = 0 ] || exit 1
