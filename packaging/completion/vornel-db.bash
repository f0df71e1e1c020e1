# bash completion for vornel-db: its commands, each command's options, the
# values of the options (--ext's extensions, files) and its operands
# (folders, databases, files). What vornel-db accepts comes from the table
# its --help and manual page come from, written above this function at build
# time:
#   _vornel_db_commands      the commands
#   _vornel_db_options[C]    command C's options (C "-": those before any
#                            command), a value-taking one followed by =KIND
#   _vornel_db_operands[C]   the kinds of C's operands, in order
# Kinds: folder, database, file, extension, and anything else for a value
# with nothing to offer (a number, a table name).

# The extensions of Access databases: --ext's values, and the files offered
# where a database is expected.
_vornel_db_extensions="mdb accdb mde accde"

_vornel_db_offer() {
  local kind=$1 cur=$2 line extension
  case $kind in
  folder)
    compopt -o filenames 2>/dev/null
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -d -- "$cur")
    ;;
  database)
    # Databases, and the folders on the way to one.
    compopt -o filenames 2>/dev/null
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -d -- "$cur")
    while IFS= read -r line; do
      extension=${line##*.}
      [[ $line == *.* && " $_vornel_db_extensions " == *" ${extension,,} "* && ! -d $line ]] &&
        COMPREPLY+=("$line")
    done < <(compgen -f -- "$cur")
    ;;
  file)
    compopt -o filenames 2>/dev/null
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -- "$cur")
    ;;
  extension)
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -W "$_vornel_db_extensions" -- "$cur")
    ;;
  esac
}

_vornel_db() {
  local cur=${COMP_WORDS[COMP_CWORD]} command="" operand=0 word kind i
  COMPREPLY=()
  # What was typed before the cursor: the command, the operands given so far,
  # and whether the word before is an option waiting for its value.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      kind=$(_vornel_db_value_kind "$command" "$word")
      if [[ -n $kind && $word != *=* ]]; then
        if ((i == COMP_CWORD - 1)); then
          _vornel_db_offer "$kind" "$cur"
          return
        fi
        ((i++))
      fi
    elif [[ -z $command ]]; then
      command=$word
    else
      ((operand++))
    fi
  done
  if [[ $cur == -* ]]; then
    local options=() option
    for option in ${_vornel_db_options[${command:--}]-}; do options+=("${option%%=*}"); done
    while IFS= read -r word; do COMPREPLY+=("$word"); done < <(compgen -W "${options[*]}" -- "$cur")
  elif [[ -z $command ]]; then
    while IFS= read -r word; do COMPREPLY+=("$word"); done < <(compgen -W "${_vornel_db_commands[*]}" -- "$cur")
  else
    local kinds=(${_vornel_db_operands[$command]-})
    [[ -n ${kinds[operand]-} ]] && _vornel_db_offer "${kinds[operand]}" "$cur"
  fi
  return 0
}

# The kind of value OPTION takes in COMMAND, empty when it takes none.
_vornel_db_value_kind() {
  local option
  for option in ${_vornel_db_options[${1:--}]-} ${_vornel_db_options[-]-}; do
    [[ $option == "$2="* ]] && {
      echo "${option#*=}"
      return
    }
  done
}

complete -F _vornel_db vornel-db
