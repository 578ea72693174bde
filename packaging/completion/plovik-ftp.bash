# bash completion for plovik-ftp: its commands, its options and their values.
_plovik_ftp()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="ls get put rm mkdir rmdir mv cat chmod stat mirror help"
    local options="--active --passive --resume --temp -r --recursive --parallel --retries --size-only --checksum --delete --exclude --include --dry-run -l --long --json -R --socks5 --socks4
        --socks4a --netrc-file --tls= --cacert --known-hosts --accept-new-host-key -i --identity --timeout --limit-rate --max-time -v --verbose -q --quiet -h --help
        --version"
    case $prev in
        --netrc-file|--cacert|--known-hosts|-i|--identity)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --socks5|--socks4|--socks4a|--timeout|--limit-rate|--max-time|--parallel|--retries|--exclude|--include)
            COMPREPLY=()
            return ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return ;;
    esac
    if [[ $cur == --tls=* ]]; then
        COMPREPLY=($(compgen -P --tls= -W "none try explicit implicit" -- "${cur#--tls=}"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    local i word command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --netrc-file|--cacert|--known-hosts|-i|--identity|--socks5|--socks4|--socks4a|--timeout|--limit-rate|--max-time|--parallel|--retries|--exclude|--include) ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _plovik_ftp plovik-ftp
