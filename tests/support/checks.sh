# Sourced by the shell checks: counts failures so that a check reports all of
# them before it fails.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
