# bash completion for vantrel, unvantrel and vantrelcat: the options, their
# values, and the files the mode takes (packed files to unpack, test or list).
# Installed as .../bash-completion/completions/vantrel, with links for the
# other two names.

_vantrel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -o | --output)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -S | --suffix)
      COMPREPLY=()
      return
      ;;
    -T | --threads)
      COMPREPLY=($(compgen -W '0 1 2 4 8 16' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help -V --version -z --compress -d --decompress
      --uncompress -t --test -l --list -c --stdout --to-stdout -o --output -S --suffix
      --check -k --keep --rm --sync -f --force -r --recursive -v --verbose -q --quiet
      -T --threads --progress --no-progress -1 -2 -3 -4 -5 -6 -7 -8 -9 --fast --best' \
      -- "$cur"))
    return
  fi

  # What the words before say: the mode, and the suffix.
  local unpacking= suffix=.pak i word
  case ${COMP_WORDS[0]##*/} in
    unvantrel | vantrelcat) unpacking=1 ;;
  esac
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --) break ;;
      --decompress | --uncompress | --test | --list) unpacking=1 ;;
      --compress) unpacking= ;;
      --suffix=*) suffix=${word#--suffix=} ;;
      -S | --suffix) suffix=${COMP_WORDS[i + 1]} ;;
      -S?*) suffix=${word#-S} ;;
      --*) ;;
      -?*)
        # Short options together (-dc); what follows o, S or T is a value.
        local flags=${word%%[oST]*}
        [[ $flags == *[dtl]* ]] && unpacking=1
        [[ $flags == *z* ]] && unpacking=
        [[ $word == "$flags"S?* ]] && suffix=${word#"$flags"S}
        ;;
    esac
  done

  compopt -o filenames 2>/dev/null
  COMPREPLY=()
  local IFS=$'\n' file
  for file in $(compgen -f -- "$cur"); do
    # Folders lead on; unpacking wants the suffix, in any case.
    if [[ -z $unpacking || -d $file || ${file,,} == *"${suffix,,}" ]]; then
      COMPREPLY+=("$file")
    fi
  done
}

complete -F _vantrel vantrel unvantrel vantrelcat
