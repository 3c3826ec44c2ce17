# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for morvell-cli
_morvell_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -a|--algorithm)
            COMPREPLY=($(compgen -W "MD5 MD2 MD4 SHA1 SHA256 SHA384 SHA512" -- "$cur"))
            return ;;
        --format)
            COMPREPLY=($(compgen -W "table csv json paths" -- "$cur"))
            return ;;
        --show)
            COMPREPLY=($(compgen -W "all missing matched unmatched" -- "$cur"))
            return ;;
        --write-list)
            COMPREPLY=($(compgen -W "coreutils tag hashdeep json" -- "$cur"))
            return ;;
        -o|--output)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --exclude|--include)
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "-a --algorithm --no-subfolders --format --show -0 --null
            --absolute --exclude --include -o --output --rebuild --dry-run -q --quiet
            --write-list --help --version" -- "$cur"))
        return
    fi
    # ORIGINAL and COMPARISON: a folder, or a digest list file.
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _morvell_cli morvell-cli
