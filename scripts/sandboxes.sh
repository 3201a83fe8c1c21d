# Starting the sandbox servers from a script; sourced by the scripts that
# run the program against them. Set sandbox_bin (the folder with the
# sandboxes) and sandbox_dir (a folder for their output and ids) first.
#   port=$(start_sandbox NAME ARGS...)   starts NAME on a free loopback port
#   stop_sandboxes                       stops every sandbox started so far
# A command substitution runs in a subshell, so the ids of the started
# sandboxes are kept in a file rather than in a variable.

# Starts a sandbox in the background and prints its port once it listens.
start_sandbox() {
  local name=$1
  shift
  local log="$sandbox_dir/$name.out"
  "$sandbox_bin/$name" --port 0 "$@" >"$log" 2>&1 &
  echo $! >>"$sandbox_dir/sandbox-pids"
  for _ in $(seq 1 200); do
    if grep -q "listening on port" "$log"; then
      sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log" | head -n 1
      return 0
    fi
    sleep 0.05
  done
  echo "$name did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_sandboxes() {
  if [ -f "$sandbox_dir/sandbox-pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$sandbox_dir/sandbox-pids"
    rm -f "$sandbox_dir/sandbox-pids"
  fi
}
