# What an install wrote, recorded so that its uninstall takes away exactly that: the files it
# put in place and the folders it made, one a line ("file PATH", "folder PATH", or a kind an
# install script adds), in a list kept in the installed tree itself. A second install keeps
# what the first recorded. Sourced by the install-*.sh scripts.
#
# Paths are recorded as installed; every one is read and written under $record_root (empty,
# or the DESTDIR of a staged install), and an uninstall touches only paths under the folders
# it is given.

record_root=${record_root:-}
record_lines=()

# record_open LIST: the record at LIST, with what it already holds.
record_open() {
  record_list=$1
  record_lines=()
  if [[ -f $record_root$record_list ]]; then mapfile -t record_lines <"$record_root$record_list"; fi
}

# record LINE: once.
record() {
  local line
  for line in "${record_lines[@]}"; do [[ $line == "$1" ]] && return 0; done
  record_lines+=("$1")
}

# make_folder DIR: the folder and any missing above it, each one made recorded (a staging
# root that is missing is made, not recorded: it is no part of the install).
make_folder() {
  local dir=$1 missing=() d
  while [[ $dir != / && ! -d $record_root$dir ]]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  [[ -z $record_root ]] || mkdir -p "$record_root"
  for d in "${missing[@]}"; do
    mkdir "$record_root$d"
    record "folder $d"
  done
}

# put MODE SOURCE DEST: the file in place, recorded.
put() {
  make_folder "$(dirname "$3")"
  install -m "$1" "$2" "$record_root$3"
  record "file $3"
}

# record_close: the record written (itself among the files it lists), whole or not at all.
record_close() {
  make_folder "$(dirname "$record_list")"
  record "file $record_list"
  printf '%s\n' "${record_lines[@]}" >"$record_root$record_list.new"
  mv "$record_root$record_list.new" "$record_root$record_list"
}

# inside PATH FOLDER...: whether PATH is a plain absolute path that is one of the folders or
# lies within one.
inside() {
  local path=$1 folder
  shift
  [[ $path == /* && /$path/ != *'/../'* && /$path/ != *'/./'* ]] || return 1
  for folder in "$@"; do [[ $path == "${folder%/}" || $path == "${folder%/}"/* ]] && return 0; done
  return 1
}

# above PATH FOLDER...: whether PATH is a plain absolute path that holds one of the folders.
above() {
  local path=$1 folder
  shift
  [[ $path == /* && /$path/ != *'/../'* && /$path/ != *'/./'* ]] || return 1
  for folder in "$@"; do [[ ${folder%/}/ == "${path%/}"/* ]] && return 0; done
  return 1
}

# uninstall_recorded LIST FOLDER...: removes the files LIST records, then (through
# undo_recorded LINE, when the script defines it) its other kinds, then the folders it made
# that are empty now, the last made first: files only within the folders given, folders
# within them or above them (made to hold them). False when there is no record.
uninstall_recorded() {
  local list=$1 line path i
  shift
  [[ -f $record_root$list ]] || return 1
  local lines=()
  mapfile -t lines <"$record_root$list"
  for line in "${lines[@]}"; do
    path=${line#file }
    if [[ $line == "file "* ]] && inside "$path" "$@" && [[ -f $record_root$path || -L $record_root$path ]]; then
      rm -f -- "$record_root$path"
    fi
  done
  if declare -F undo_recorded >/dev/null; then
    for line in "${lines[@]}"; do
      [[ $line == "file "* || $line == "folder "* ]] || undo_recorded "$line"
    done
  fi
  for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
    line=${lines[i]}
    path=${line#folder }
    if [[ $line == "folder "* ]] && { inside "$path" "$@" || above "$path" "$@"; }; then
      rmdir -- "$record_root$path" 2>/dev/null || true
    fi
  done
  return 0
}
