# shellcheck shell=bash
# Sourced by the benchmark scripts: the processors a script may run on, so that its pinning
# stays inside what `taskset` gave it.
#
#   read_processors [LIST]   fills `processors` (one a word, in order: "2-4,9" gives 2 3 4 9)
#                            from LIST, or from this process's affinity mask
#   pick FIRST LAST          prints processors[FIRST..LAST] as a taskset list

read_processors() {
  local list=${1:-$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)}
  local ranges range c
  processors=()
  IFS=, read -ra ranges <<<"$list"
  for range in "${ranges[@]}"; do
    case $range in
      '' | -* | *- | *-*-* | *[!0-9-]*) echo "$0: bad processor list $list" >&2; return 1 ;;
      *-*) for ((c = 10#${range%-*}; c <= 10#${range#*-}; c++)); do processors+=("$c"); done ;;
      *) processors+=("$((10#$range))") ;;
    esac
  done
  [ "${#processors[@]}" -gt 0 ] || { echo "$0: no processors in $list" >&2; return 1; }
}

pick() {
  local IFS=,
  echo "${processors[*]:$1:$(($2 - $1 + 1))}"
}
