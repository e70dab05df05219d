#!/usr/bin/env bash
# Two PCs on a link of their own: two network namespaces joined by a veth pair, each with its
# default route on the link, so nothing (broadcasts included) reaches this machine's interfaces.
# One headless program runs in each, with a home of its own. Both switch sharing on and must find
# each other within 10 s; then the first sends a folder's 20 files and a text to the second, which
# accepts them through its own command: every file must arrive with the same SHA-256, the text
# must reach its clipboard, nothing may stay in staging, and the sender must record "Sent to ...".
# Both programs have a proxy named in their environment, which sends between PCs must not use.
# Each program is driven over its page server on the loopback of its own namespace.
# Usage: tests/share-netns/run.sh <build-dir>   (exit 77: skipped, with the reason)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh" "${1:-}" "sharing between PCs" "ostl-share-a-$$" "ostl-share-b-$$" sha256sum
ns_a=$ns_1
ns_b=$ns_2
ip -n "$ns_a" link add veth-a type veth peer name veth-b netns "$ns_b" || exit 1
ip -n "$ns_a" addr add 10.204.0.1/24 dev veth-a && ip -n "$ns_b" addr add 10.204.0.2/24 dev veth-b || exit 1
for side in a b; do
  ns="ns_$side"
  ip -n "${!ns}" link set "veth-$side" up && ip -n "${!ns}" link set lo up &&
    ip -n "${!ns}" route add default dev "veth-$side" || exit 1
done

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
  # Each PC calls itself by its own host name, set in a UTS namespace of its own; the machine's
  # pretty name, if any, is hidden in the private mount namespace "ip netns exec" makes.
  ip netns exec "${!ns}" unshare --uts sh -c '[ ! -e /etc/machine-info ] || mount --bind /dev/null /etc/machine-info; hostname "$0" && exec "$@"' "$name" \
    env -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy \
    -u COMPUTERNAME -u HOSTNAME -u no_proxy -u NO_PROXY http_proxy=http://10.204.0.254:3128 ALL_PROXY=http://10.204.0.254:3128 \
    HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
    "$program" --headless >"$work/$side.out" 2>"$work/$side.err" &
  pids+=($!)
  within 150 grep -qE '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/$side.out" || give_up "program $side printed its address"
  local line
  line=$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/$side.out")
  printf -v "origin_$side" '%s' "${line%%/#key=*}"
  local key=${line#*#key=}
  printf -v "key_$side" '%b' "${key//%/\\x}"  # percent-decoded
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

# Answers are compact JSON, and the ids, names and addresses here need no escapes, so patterns
# find them; Python judges only what needs a JSON reader.
# Side $1's status lists exactly one peer, named $2; prints its id and address.
the_peer() {
  call "$1" share_get '{}' | grep -o '"peers":\[{"id":"[0-9a-f]*","name":"'"$2"'","addr":"[0-9.:]*"}\]' |
    sed -E 's/.*"id":"([0-9a-f]*)".*"addr":"([0-9.:]*)".*/\1 \2/'
}
has_peer() { [ -n "$(the_peer "$@")" ]; }

start_program a Study
start_program b Den
ok "both programs started in their namespaces"

enabled_at=$(now_ms)
call a share_enable '{"on":true}' >/dev/null || give_up "sharing switched on at a"
call b share_enable '{"on":true}' >/dev/null || give_up "sharing switched on at b"
within 100 has_peer a Den && within 100 has_peer b Study || give_up "the two PCs found each other"
found_ms=$(($(now_ms) - enabled_at))
if [ "$found_ms" -le 10000 ]; then ok "the two PCs found each other in ${found_ms} ms"; else not_ok "found each other only after ${found_ms} ms"; fi
read -r den_id den_addr < <(the_peer a Den)
[ "$den_addr" = 10.204.0.2:47613 ] && ok "the peer's address is its link address" || not_ok "the peer's address: $den_addr"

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
  "$den_id" "$folder" "$text" "${names[@]}")
answer=$(call a share_send "$args") || give_up "share_send answered: $answer"
[ "$answer" = '"Sending to Den… it has to accept there."' ] && ok "the send started" || not_ok "share_send answered $answer"

# The batch waits on b until its user answers, with every file and the text.
has_waiting() { call b share_get '{}' | grep -q '"waiting":\[{'; }
within 300 has_waiting || give_up "a batch waits at b"
ok "a batch waits at b"
# Reads b's status and prints the waiting batch's id, then what is wrong with it, if anything.
check_batch() {
  python3 -c '
import json, sys
batch = json.load(sys.stdin)["waiting"][0]
text, names = sys.argv[1], sys.argv[2:]
problems = []
if batch["from"] != "Study (PC)": problems.append("from " + repr(batch["from"]))
if batch["total"] != 21: problems.append("total " + repr(batch["total"]))
if sorted(f["name"] for f in batch["files"]) != sorted(names): problems.append("files " + repr(batch["files"]))
if batch["texts"] != [text]: problems.append("texts " + repr(batch["texts"]))
print(batch["id"])
print("; ".join(problems))
sys.exit(1 if problems else 0)
' "$text" "${names[@]}"
}
verdict=$(call b share_get '{}' | check_batch) && ok "the batch holds the 20 files and the text" ||
  not_ok "the batch: $(sed -n 2p <<<"$verdict")"
batch_id=$(head -n1 <<<"$verdict")
answer=$(call b share_answer "{\"id\":\"$batch_id\",\"accept\":true,\"always\":false}") || give_up "share_answer answered: $answer"
[ "$answer" = '"Got 20 files and some text from Study (PC): files in Downloads/Ostrolune, text copied."' ] &&
  ok "b accepted the batch" || not_ok "share_answer answered $answer"

received="$work/b/home/Downloads/Ostrolune"
digests() { (cd "$1" && find . -type f -print0 | xargs -0 sha256sum | sort -k2); }
if [ "$(digests "$received")" = "$(digests "$folder")" ]; then
  ok "all 20 files arrived with equal SHA-256"
else
  not_ok "the files that arrived differ:"
  diff <(digests "$folder") <(digests "$received")
fi

staged=$(find "$work/b/tmp" -type f | wc -l)
[ "$staged" = 0 ] && ok "nothing stays in b's staging folder" || not_ok "$staged files stay in b's staging folder"

# The accepted text is put on b's clipboard, which its clipboard history records.
clip_has_text() { call b clip_list '{}' | python3 -c 'import json, sys; sys.exit(0 if any(c.get("text") == sys.argv[1] for c in json.load(sys.stdin)) else 1)' "$text"; }
clip_recorded() { call b clip_list '{}' | grep -q 'the door code is 4711'; }
within 50 clip_recorded && clip_has_text && ok "the text reached b's clipboard" ||
  not_ok "the text is not in b's clipboard history: $(call b clip_list '{}')"

# The sender polls every 2 s and records the outcome.
sent() { call a share_get '{}' | grep -q '"history":\[{"text":"Sent to Den\.","time":[0-9]*,"ok":true}'; }
within 100 sent && ok "a recorded the send as accepted" || not_ok "a's history: $(call a share_get '{}' | grep -o '"history":.*')"

# Both end when asked to.
for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
ended=1
for p in "${pids[@]}"; do
  within 50 gone "$p" || ended=0
done
[ "$ended" = 1 ] && ok "both programs ended on SIGTERM" || not_ok "a program kept running after SIGTERM"

echo "sharing between PCs: $([ "$failures" = 0 ] && echo passed || echo "FAILED ($failures)")"
[ "$failures" = 0 ]
