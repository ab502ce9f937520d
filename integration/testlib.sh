# Shared pieces of the shell tests of this folder; sourced, not run.

# need_tools TOOL...: ends the test as skipped (77, CTest's SKIP_RETURN_CODE
# here) when a tool is missing; scripts/setup.sh installs them all.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "missing tool: $tool (scripts/setup.sh installs it)"
      exit 77
    fi
  done
}
