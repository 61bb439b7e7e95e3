# Sourced by the scripts that start our programs on port 0.
# port_in FILE: waits up to 10 s for "listening on ADDR:PORT" in FILE and
# prints the port.
port_in() {
  local i
  for ((i = 0; i < 100; ++i)); do
    if grep -q "listening on" "$1" 2>/dev/null; then
      sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$1" | head -1
      return 0
    fi
    sleep 0.1
  done
  echo "no listener in $1" >&2
  return 1
}
