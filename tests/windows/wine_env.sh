#!/usr/bin/env bash
# A private wine prefix with a kernel driver installed and running, for the Windows tests.
#
#   wine_env.sh create DIR                       create DIR/prefix unless it is there (a finished
#                                                prefix may be copied to another DIR)
#   wine_env.sh start DIR DRIVER.sys [SERVICE]   create/reuse DIR/prefix, start its persistent
#                                                wineserver, install and start the driver
#   wine_env.sh run DIR PROGRAM [ARGS...]        run a program in the prefix
#   wine_env.sh stop DIR                         end everything started for DIR
#
# Can also be sourced; it then defines wine_env_create, wine_env_start, wine_env_run and
# wine_env_stop.
# Headless and non-interactive: no display, no stdin, no mono/gecko installers. Running start
# again stops what the previous start left and starts afresh on the same prefix.
# Wine's own output goes to DIR/wine.log: the driver host processes inherit the output of the
# command that started them and outlive it, so a pipe there would never see end of file.

WINE_ENV_SERVICE_DEFAULT=ulpmcsim

# Sets the wine environment for DIR in the current shell.
wine_env_vars() {
  local dir="$1"
  export WINEPREFIX="$dir/prefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # Wine maps Unix file names to Windows ones by the locale's character set: UTF-8, as the names
  # are, whatever locale the caller has (a fresh machine's may have none).
  export LC_ALL=C.UTF-8
  # No mono or gecko install prompts, no desktop menu entries written to $HOME.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

# True while PID is a live (not zombie) wineserver. In containers whose init does not reap,
# an ended server stays as a zombie, which kill -0 still reports as alive.
wine_env_server_alive() {
  local pid="$1" state
  [[ -n "$pid" && -r "/proc/$pid/stat" ]] || return 1
  state="$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$pid/stat" 2>/dev/null)" || return 1
  [[ "$state" != Z && "$state" != X ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q wineserver
}

wine_env_log() {
  printf 'wine_env: %s\n' "$*" >&2
}

# Runs a wine command with its output in DIR/wine.log and no stdin.
wine_env_quiet() {
  local dir="$1"
  shift
  printf '$ %s\n' "$*" >>"$dir/wine.log"
  wine "$@" </dev/null >>"$dir/wine.log" 2>&1
}

wine_env_stop() {
  local dir="${1:?usage: wine_env_stop DIR}"
  dir="$(cd "$dir" 2>/dev/null && pwd)" || return 0
  local pid_file="$dir/wineserver.pid" pid=""
  [[ -f "$pid_file" ]] && pid="$(cat "$pid_file")"
  if [[ -d "$dir/prefix" ]] && wine_env_server_alive "$pid"; then
    (
      wine_env_vars "$dir"
      # The prefix is private, so every wine process in it is ours; -k ends them and the server.
      wineserver -k >/dev/null 2>&1 || true
    )
    local i
    for ((i = 0; i < 50; i++)); do
      wine_env_server_alive "$pid" || break
      sleep 0.1
    done
    if wine_env_server_alive "$pid"; then
      wine_env_log "wineserver $pid did not end, sending TERM"
      kill -TERM "$pid" 2>/dev/null || true
      sleep 1
      wine_env_server_alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
  fi
  # A server ended by a signal leaves its driver hosts running; end the ones of this prefix.
  local pids
  pids="$(wine_env_prefix_pids "$dir/prefix")"
  if [[ -n "$pids" ]]; then
    wine_env_log "ending leftover processes of $dir/prefix: $pids"
    # shellcheck disable=SC2086  # one id per word
    kill -KILL $pids 2>/dev/null || true
  fi
  rm -f "$pid_file"
  return 0
}

# Ids of live wine processes whose environment names exactly PREFIX; the prefix is private to us.
wine_env_prefix_pids() {
  local prefix="$1" entry pid state
  for entry in /proc/[0-9]*; do
    pid="${entry#/proc/}"
    [[ "$pid" != "$$" && "$pid" != "$BASHPID" ]] || continue
    state="$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "$entry/stat" 2>/dev/null)" || continue
    [[ "$state" != Z && "$state" != X ]] || continue
    # Only wine's own binaries (wine64, wineserver64, ...), never a shell that set the variable.
    [[ "$(readlink "$entry/exe" 2>/dev/null)" == */wine*/wine* ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$entry/environ" | grep -qxF "WINEPREFIX=$prefix"; then
      printf '%s ' "$pid"
    fi
  done
}

# Waits until the server for WINEPREFIX listens, so that no wine client starts a second one.
wine_env_wait_socket() {
  local pid="$1" name i dev ino
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  name="$(printf 'server-%x-%x' "$dev" "$ino")"
  for ((i = 0; i < 100; i++)); do
    wine_env_server_alive "$pid" || return 1
    # Upstream keeps the socket in /tmp/.wine-UID, Debian in a private /tmp/wine-XXXXXX.
    if find "${TMPDIR:-/tmp}" -maxdepth 3 -path "*/$name/socket" -print -quit 2>/dev/null |
      grep -q .; then
      return 0
    fi
    sleep 0.1
  done
  return 0  # a client that finds no socket waits for the running server's lock anyway
}

# Makes DIR/prefix when it is not there yet. A new prefix is set up by wine's own short-lived
# server, and finished only once that server and every process of the setup have ended: services
# started during setup are replaced then, and a driver started earlier fails without a word.
# wineserver -w also lets a server that an earlier plain wine command left behind go away.
wine_env_create() {
  local dir="${1:?usage: wine_env_create DIR}"
  mkdir -p "$dir/prefix" || return 1
  dir="$(cd "$dir" && pwd)"
  (
    set -e
    wine_env_vars "$dir"
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      wine_env_log "creating prefix $WINEPREFIX"
      wine_env_quiet "$dir" wineboot --init
    fi
    timeout 120 wineserver -w </dev/null >>"$dir/wine.log" 2>&1 || true
  )
}

wine_env_start() {
  local dir="${1:?usage: wine_env_start DIR DRIVER.sys [SERVICE]}"
  local driver="${2:?usage: wine_env_start DIR DRIVER.sys [SERVICE]}"
  local service="${3:-$WINE_ENV_SERVICE_DEFAULT}"
  [[ -f "$driver" ]] || { wine_env_log "driver $driver not found"; return 1; }
  mkdir -p "$dir/prefix" || return 1
  dir="$(cd "$dir" && pwd)"
  wine_env_stop "$dir"
  (
    set -e
    wine_env_vars "$dir"
    : >"$dir/wine.log"
    wine_env_create "$dir"

    # Our own persistent server, in the foreground of a background job so that its pid is known.
    # setsid keeps it out of the caller's process group and terminal signals.
    setsid wineserver -p -f </dev/null >>"$dir/wine.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/wineserver.pid"
    if ! wine_env_wait_socket "$pid"; then
      wine_env_log "wineserver did not start; see $dir/wine.log"
      exit 1
    fi

    local drivers="$WINEPREFIX/drive_c/windows/system32/drivers"
    # Copy then rename: never rewrite a file a driver host may still have mapped.
    cp "$driver" "$drivers/.$service.sys.new"
    mv -f "$drivers/.$service.sys.new" "$drivers/$service.sys"

    local bin_path="C:\\windows\\system32\\drivers\\$service.sys"
    if ! wine_env_quiet "$dir" sc query "$service"; then
      wine_env_quiet "$dir" sc create "$service" type= kernel start= demand binPath= "$bin_path"
    else
      wine_env_quiet "$dir" sc config "$service" type= kernel start= demand binPath= "$bin_path"
    fi
    if ! wine_env_quiet "$dir" sc start "$service"; then
      wine_env_log "driver $service did not start:"
      tail -n 20 "$dir/wine.log" >&2
      exit 1
    fi
    wine_env_quiet "$dir" sc query "$service"
    grep -q 'STATE *: 4 *RUNNING' <(tail -n 8 "$dir/wine.log") || {
      wine_env_log "driver $service is not running; see $dir/wine.log"
      exit 1
    }
    wine_env_log "driver $service running, wineserver pid $pid"
  ) || { wine_env_stop "$dir"; return 1; }
}

wine_env_run() {
  local dir="${1:?usage: wine_env_run DIR PROGRAM [ARGS...]}"
  shift
  (
    wine_env_vars "$dir"
    wine "$@" </dev/null
  )
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -u
  command="${1:-}"
  shift || true
  case "$command" in
    create) wine_env_create "$@" ;;
    start) wine_env_start "$@" ;;
    stop) wine_env_stop "$@" ;;
    run) wine_env_run "$@" ;;
    *)
      echo "usage: $0 create DIR | start DIR DRIVER.sys [SERVICE] | run DIR PROGRAM [ARGS...] | stop DIR" >&2
      exit 2
      ;;
  esac
fi
