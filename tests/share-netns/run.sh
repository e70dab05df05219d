#!/usr/bin/env bash
# Two PCs on a link of their own: two network namespaces joined by a veth pair, each with its
# default route on the link, so nothing (broadcasts included) reaches this machine's interfaces.
# One headless program runs in each, with a home of its own. Both switch sharing on and must find
# each other within 10 s; then the first sends a folder's 20 files and a text to the second, which
# accepts them through its own command: every file must arrive with the same SHA-256, the text
# must reach its clipboard, and the sender must record "Sent to ...", with a proxy named in its
# environment that it must not use.
# Each program is driven over its page server on the loopback of its own namespace.
# Usage: tests/share-netns/run.sh <build-dir>   (exit 77: skipped, with the reason)
set -uo pipefail

build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
program="$build/ostrolune"

skip() { echo "sharing between PCs skipped: $*"; exit 77; }
for tool in ip curl python3 sha256sum; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
[ -x "$program" ] || skip "ostrolune is not built"
[ "$(id -u)" = 0 ] || skip "network namespaces need root (or CAP_NET_ADMIN)"

work=$(mktemp -d)
ns_a="ostl-share-a-$$"
ns_b="ostl-share-b-$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$ns_a" 2>/dev/null
  ip netns del "$ns_b" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! err=$(ip netns add "$ns_a" 2>&1); then skip "network namespaces can't be made here: $err"; fi
ip netns add "$ns_b" || exit 1
ip -n "$ns_a" link add veth-a type veth peer name veth-b netns "$ns_b" || exit 1
ip -n "$ns_a" addr add 10.204.0.1/24 dev veth-a && ip -n "$ns_b" addr add 10.204.0.2/24 dev veth-b || exit 1
for side in a b; do
  ns="ns_$side"
  ip -n "${!ns}" link set "veth-$side" up && ip -n "${!ns}" link set lo up &&
    ip -n "${!ns}" route add default dev "veth-$side" || exit 1
done

failures=0
ok() { echo "ok - $1"; }
not_ok() {
  echo "not ok - $1"
  failures=$((failures + 1))
}
# Stops at the first failure that leaves nothing more to check, showing both programs' output.
give_up() {
  not_ok "$1"
  for side in a b; do
    echo "--- program $side, stderr:"
    cat "$work/$side.err" 2>/dev/null
  done
  exit 1
}
# Runs "$@" until it succeeds, for at most $1 tenths of a second.
within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
now_ms() { date +%s%3N; }
# The process has ended (a zombie waiting for its parent counts as ended).
gone() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [[ $state == Z* ]]; }

# Starts the program of side $1 ("a" or "b") named $2 inside its namespace; sets origin_<side>
# and key_<side> from the address line it prints.
start_program() {
  local side=$1 name=$2 ns="ns_$1" home="$work/$1"
  for sub in home config data cache run tmp; do mkdir -p "$home/$sub" && chmod 700 "$home/$sub"; done
  mkdir -p "$home/config/com.ostrolune.app" && printf 1 >"$home/config/com.ostrolune.app/welcomed.txt"
  # A proxy that the environment names, at an address nobody holds on the link: sends between
  # PCs must go straight to the peer.
  ip netns exec "${!ns}" env -u OSTL_SHARE_LISTEN -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy \
    -u COMPUTERNAME -u no_proxy -u NO_PROXY http_proxy=http://10.204.0.254:3128 ALL_PROXY=http://10.204.0.254:3128 \
    HOSTNAME="$name" \
    HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
    "$program" --headless >"$work/$side.out" 2>"$work/$side.err" &
  pids+=($!)
  within 150 grep -qE '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/$side.out" || give_up "program $side printed its address"
  local line
  line=$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/$side.out")
  printf -v "origin_$side" '%s' "${line%%/#key=*}"
  printf -v "key_$side" '%s' "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1]))' "${line#*#key=}")"
}

# Calls command $2 with the JSON arguments $3 on side $1; the answer's body goes to stdout, and
# the call fails unless the answer is 200.
call() {
  local side=$1 ns="ns_$1" origin="origin_$1" key="key_$1" status
  status=$(ip netns exec "${!ns}" curl -sS --noproxy '*' --max-time 20 -o "$work/answer" -w '%{http_code}' \
    -H "X-Ostrolune-Key: ${!key}" -H 'X-Ostrolune-Window: main' --data-binary "$3" "${!origin}/ipc/$2")
  cat "$work/answer"
  [ "$status" = 200 ]
}

# Reads the JSON value on stdin and prints what the Python expression $1 makes of it (as `v`).
json() { python3 -c 'import json, sys; v = json.load(sys.stdin); r = eval(sys.argv[1]); print(r if isinstance(r, str) else json.dumps(r))' "$1"; }
# Side $1's status holds a peer named $2 (the answer is compact JSON, so a pattern finds it).
has_peer() { call "$1" share_get '{}' | grep -q "\"peers\":\[[^]]*\"name\":\"$2\""; }
peer_id() { call "$1" share_get '{}' | json "next(p['id'] for p in v['peers'] if p['name'] == '$2')"; }

start_program a Study
start_program b Den
ok "both programs started in their namespaces"

enabled_at=$(now_ms)
call a share_enable '{"on":true}' >/dev/null || give_up "sharing switched on at a"
call b share_enable '{"on":true}' >/dev/null || give_up "sharing switched on at b"
within 100 has_peer a Den && within 100 has_peer b Study || give_up "the two PCs found each other"
found_ms=$(($(now_ms) - enabled_at))
if [ "$found_ms" -le 10000 ]; then ok "the two PCs found each other in ${found_ms} ms"; else not_ok "found each other only after ${found_ms} ms"; fi
call a share_get '{}' | json "[p['addr'] for p in v['peers']]" | grep -qx '\["10.204.0.2:47613"\]' &&
  ok "the peer's address is its link address" || not_ok "the peer's address: $(call a share_get '{}' | json "v['peers']")"

# The folder: 20 files of different sizes (one empty, one of a few MiB), names with blanks,
# an ampersand, a percent sign and non-ASCII letters.
folder="$work/outgoing"
mkdir -p "$folder"
names=()
for i in $(seq -w 1 20); do
  case $i in
    01) name="empty.txt" size=0 ;;
    02) name="big film.mp4" size=$((3 * 1024 * 1024 + 17)) ;;
    03) name="Q&A 100% done.pdf" size=4096 ;;
    04) name="café ☕ menu.txt" size=777 ;;
    *) name="photo $i.jpg" size=$((10#$i * 5119)) ;;
  esac
  head -c "$size" /dev/urandom >"$folder/$name"
  names+=("$name")
done
text=$'  Notes from Study:\n\tthe keys are on the shelf & the door code is 4711 ✓  '
args=$(python3 -c 'import json, sys; print(json.dumps({"target": sys.argv[1], "paths": [sys.argv[2] + "/" + n for n in sys.argv[4:]], "text": sys.argv[3]}))' \
  "$(peer_id a Den)" "$folder" "$text" "${names[@]}")
answer=$(call a share_send "$args") || give_up "share_send answered: $answer"
[ "$answer" = '"Sending to Den… it has to accept there."' ] && ok "the send started" || not_ok "share_send answered $answer"

# The batch waits on b until its user answers, with every file and the text.
has_waiting() { call b share_get '{}' | grep -q '"waiting":\[{'; }
within 300 has_waiting || give_up "a batch waits at b"
batch=$(call b share_get '{}' | json "v['waiting'][0]")
ok "a batch waits at b"
check_batch() {
  python3 - "$1" "$2" "${@:3}" <<'EOF'
import json, sys
batch, text, names = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3:]
problems = []
if batch["from"] != "Study (PC)": problems.append(f"from {batch['from']!r}")
if batch["total"] != 21: problems.append(f"total {batch['total']}")
if sorted(f["name"] for f in batch["files"]) != sorted(names): problems.append(f"files {[f['name'] for f in batch['files']]}")
if batch["texts"] != [text]: problems.append(f"texts {batch['texts']!r}")
print("; ".join(problems))
sys.exit(1 if problems else 0)
EOF
}
if why=$(check_batch "$batch" "$text" "${names[@]}"); then ok "the batch holds the 20 files and the text"; else not_ok "the batch: $why"; fi

batch_id=$(echo "$batch" | json "v['id']")
answer=$(call b share_answer "{\"id\":\"$batch_id\",\"accept\":true,\"always\":false}") || give_up "share_answer answered: $answer"
[ "$answer" = '"Got 20 files and some text from Study (PC): files in Downloads\\Ostrolune, text copied."' ] &&
  ok "b accepted the batch" || not_ok "share_answer answered $answer"

received="$work/b/home/Downloads/Ostrolune"
same=0
for name in "${names[@]}"; do
  if [ -f "$received/$name" ] &&
    [ "$(sha256sum <"$received/$name")" = "$(sha256sum <"$folder/$name")" ]; then
    same=$((same + 1))
  else
    echo "  differs or missing: $name"
  fi
done
count=$(find "$received" -type f | wc -l)
[ "$same" = 20 ] && [ "$count" = 20 ] && ok "all 20 files arrived with equal SHA-256" ||
  not_ok "$same of 20 files arrived equal, $count files in the folder"

# The accepted text is put on b's clipboard, which its clipboard history records.
clip_has_text() { call b clip_list '{}' | python3 -c 'import json, sys; sys.exit(0 if any(c.get("text") == sys.argv[1] for c in json.load(sys.stdin)) else 1)' "$text"; }
within 50 clip_has_text && ok "the text reached b's clipboard" || not_ok "the text is not in b's clipboard history: $(call b clip_list '{}')"

# The sender polls every 2 s and records the outcome.
sent() { call a share_get '{}' | grep -q '"history":\[{"text":"Sent to Den\.","time":[0-9]*,"ok":true}'; }
within 100 sent && ok "a recorded the send as accepted" || not_ok "a's history: $(call a share_get '{}' | json "v['history']")"

# Both end when asked to.
for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
ended=1
for p in "${pids[@]}"; do
  within 50 gone "$p" || ended=0
done
[ "$ended" = 1 ] && ok "both programs ended on SIGTERM" || not_ok "a program kept running after SIGTERM"

echo "sharing between PCs: $([ "$failures" = 0 ] && echo passed || echo "FAILED ($failures)")"
[ "$failures" = 0 ]
