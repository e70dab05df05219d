# Shared by the namespace tests. Source it with the build folder, what the test is called when it
# is skipped, the names of its two namespaces and any tools it needs beyond the common ones:
#   . lib.sh <build-dir> <skipped-what> <ns-1> <ns-2> [tool ...]
# It sets build, program, work, pids, mounts and ns_1/ns_2, removes both namespaces, the processes
# in pids, the mounts in mounts and the work folder on exit, makes the two namespaces (joined later by the test) or skips
# (exit 77) with the reason, and gives ok / not_ok and the failures count.
build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
program="$build/ostrolune"
skipped_what=$2
ns_1=$3
ns_2=$4
shift 4

skip() { echo "$skipped_what skipped: $*"; exit 77; }
for tool in ip curl python3 unshare "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
[ -x "$program" ] || skip "ostrolune is not built"
[ "$(id -u)" = 0 ] || skip "network namespaces need root (or CAP_NET_ADMIN)"

work=$(mktemp -d)
pids=()
mounts=()  # file systems the test mounted, unmounted before the work folder goes
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  ip netns del "$ns_1" 2>/dev/null
  ip netns del "$ns_2" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if ! err=$(ip netns add "$ns_1" 2>&1); then skip "network namespaces can't be made here: $err"; fi
ip netns add "$ns_2" || exit 1

failures=0
ok() { echo "ok - $1"; }
not_ok() {
  echo "not ok - $1"
  failures=$((failures + 1))
}
