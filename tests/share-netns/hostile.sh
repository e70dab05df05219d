#!/usr/bin/env bash
# A PC and a hostile local network, each in a network namespace of its own, joined by a veth pair
# with every default route on the link, so nothing (broadcasts included) reaches this machine's
# interfaces. The PC runs the headless program with sharing on; the network side holds a paired
# phone, a real PC announcing itself, and hosts that:
#   - flood discovery with 200 made-up PCs from one address: the real PC must still be listed;
#   - spend the shown pairing code's wrong guesses from many addresses: the code on the Share tab
#     must stay valid for the phone that scanned it;
#   - guess in a burst and then one a second from other addresses: the phone that reads the code
#     on the Share tab must pair 10 of 10 times;
#   - hold the open places with 8 addresses x 8 pairing bodies sent a byte at a time: the paired
#     phone must still be answered and its upload must go through.
# With Downloads on a small tmpfs of its own (another file system than staging), the phone's
# files are accepted: a long name in another script lands whole, and a full disk keeps the batch
# waiting, the failed file listed and kept, until there is room.
# Usage: tests/share-netns/hostile.sh <build-dir>   (exit 77: skipped, with the reason)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh" "${1:-}" "hostile network" "ostl-hostile-pc-$$" "ostl-hostile-lan-$$"
ns_pc=$ns_1
ns_lan=$ns_2
ip -n "$ns_pc" link add veth-pc type veth peer name veth-lan netns "$ns_lan" || exit 1
ip -n "$ns_pc" addr add 10.205.0.1/16 dev veth-pc || exit 1
# The LAN side: the phone .2, the real PC .3, a stranger .4, the flood .20, the slow bodies
# .10-.17 and the guessers 10.205.1.1-100.
{
  for a in 2 3 4 20 $(seq 10 17); do echo "addr add 10.205.0.$a/16 dev veth-lan"; done
  for a in $(seq 1 100); do echo "addr add 10.205.1.$a/16 dev veth-lan"; done
} >"$work/addresses"
ip -n "$ns_lan" -batch "$work/addresses" || exit 1
for side in pc lan; do
  ns="ns_$side"
  ip -n "${!ns}" link set "veth-$side" up && ip -n "${!ns}" link set lo up &&
    ip -n "${!ns}" route add default dev "veth-$side" || exit 1
done

give_up() {
  not_ok "$1"
  echo "--- program stderr:"
  cat "$work/pc.err" 2>/dev/null
  exit 1
}
within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

home="$work/pc"
for sub in home config data cache run tmp; do mkdir -p "$home/$sub" && chmod 700 "$home/$sub"; done
mkdir -p "$home/config/com.ostrolune.app" && printf 1 >"$home/config/com.ostrolune.app/welcomed.txt"
# Downloads on a small file system of its own, as a tmpfs /tmp puts staging on another one than
# the home: accepted files are copied across, and the disk can be filled.
downloads="$home/home/Downloads"
mkdir -p "$downloads"
if mount -t tmpfs -o size=2m ostl-downloads "$downloads" 2>/dev/null; then
  mounts+=("$downloads")
else
  downloads=""
fi
# A host name of its own (a UTS namespace): the PC calls itself by it. The machine's pretty name,
# if any, is hidden in the private mount namespace "ip netns exec" makes.
ip netns exec "$ns_pc" unshare --uts sh -c '[ ! -e /etc/machine-info ] || mount --bind /dev/null /etc/machine-info; hostname Target && exec "$@"' sh \
  env -u HOSTNAME -u COMPUTERNAME \
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
  "$program" --headless >"$work/pc.out" 2>"$work/pc.err" &
pids+=($!)
within 150 grep -qE '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/pc.out" || give_up "the program printed its address"
line=$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/#key=' "$work/pc.out")
origin=${line%%/#key=*}
key=${line#*#key=}
printf -v key '%b' "${key//%/\\x}"

call() {
  local status
  status=$(ip netns exec "$ns_pc" curl -sS --noproxy '*' --max-time 20 -o "$work/answer" -w '%{http_code}' \
    -H "X-Ostrolune-Key: $key" -H 'X-Ostrolune-Window: main' --data-binary "$2" "$origin/ipc/$1")
  cat "$work/answer"
  [ "$status" = 200 ]
}
# A request to the PC's sharing server from the LAN address $1; the rest are curl's arguments.
from_lan() {
  local from=$1
  shift
  ip netns exec "$ns_lan" curl -sS --noproxy '*' --max-time 20 --interface "$from" "$@"
}
# The LAN side's helper in Python, run from its namespace.
lan_py() { ip netns exec "$ns_lan" python3 "$here/hostile.py" "$@"; }
# The same in the background, as the process whose id $! gives.
lan_py_bg() { exec ip netns exec "$ns_lan" python3 "$here/hostile.py" "$@"; }

call share_enable '{"on":true}' >/dev/null || give_up "sharing switched on"
pc_name=$(call share_get '{}' | python3 -c 'import json, sys; print(json.load(sys.stdin)["pcName"])')
[ "$pc_name" = Target ] && ok "the PC is called by its host name" || not_ok "the PC is called \"$pc_name\""
server=http://10.205.0.1:47613

# --- Discovery: a flood from one address, then a real PC.
lan_py_bg flood 10.205.0.20 200 >"$work/flood.log" 2>&1 &
flood=$!
pids+=($flood)
peers_from() { call share_get '{}' | python3 -c 'import json, sys; print(sum(p["addr"].startswith(sys.argv[1] + ":") for p in json.load(sys.stdin)["peers"]))' "$1"; }
flood_heard() { [ "$(peers_from 10.205.0.20)" -gt 0 ]; }
within 100 flood_heard || give_up "the flood reached the PC"
lan_py_bg announce 10.205.0.3 real-pc-00000001 Den >"$work/announce.log" 2>&1 &
pids+=($!)
has_den() { call share_get '{}' | grep -q '"name":"Den","addr":"10.205.0.3:47613"'; }
within 100 has_den && ok "a real PC is listed through a flood of 200 made-up ones" || not_ok "the real PC is not listed"
flooded=$(peers_from 10.205.0.20)
[ "$flooded" -le 4 ] && ok "the flooding address holds $flooded peers" || not_ok "the flooding address holds $flooded peers"
kill "$flood" 2>/dev/null

# --- Pairing: the phone scans the shown code while others spend its wrong guesses.
shown=$(call share_get '{}' | python3 -c 'import json, sys; print(json.load(sys.stdin)["pairUrl"][-6:])')
wrong=$([ "$shown" = 000000 ] && echo 000001 || echo 000000)
spent=$(lan_py guess "$server" "$wrong" 10.205.1.1-25)
echo "# 25 wrong codes from 25 addresses: $spent"
answer=$(from_lan 10.205.0.2 -H 'Content-Type: application/json' --data-binary "{\"code\":\"$shown\",\"name\":\"Pixel\"}" "$server/api/pair")
token=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("token", ""))' "$answer" 2>/dev/null)
[ -n "$token" ] && ok "the phone pairs with the shown code after its wrong guesses are spent" ||
  not_ok "the phone could not pair: $answer"

# --- Wrong codes keep coming, a burst and then one a second from other addresses, while the
# phone reads the code on the Share tab and pairs: each wrong code costs the guessers the code,
# never the phone its pairing.
lan_py_bg trickle "$server" "$wrong" 10.205.1.26-100 "$work/trickle-stop" >"$work/trickle.log" 2>&1 &
trickler=$!
pids+=($trickler)
first_code=$shown
paired=0
for round in $(seq 10); do
  sleep 1
  code=$(call share_get '{}' | python3 -c 'import json, sys; print(json.load(sys.stdin)["pairUrl"][-6:])')
  answer=$(from_lan 10.205.0.2 -H 'Content-Type: application/json' --data-binary "{\"code\":\"$code\",\"name\":\"Pixel $round\"}" "$server/api/pair")
  if python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1]).get("token") else 1)' "$answer" 2>/dev/null; then
    paired=$((paired + 1))
  else
    echo "# round $round: $answer"
  fi
done
touch "$work/trickle-stop"
wait "$trickler"
echo "# the guessers: $(cat "$work/trickle.log")"
[ "$paired" = 10 ] && ok "the phone pairs 10 of 10 times while wrong codes keep coming" ||
  not_ok "the phone paired $paired of 10 times while wrong codes kept coming"
[ "$code" != "$first_code" ] && ok "the wrong codes drew new codes for the Share tab" || not_ok "the code never changed"

# --- 8 addresses x 8 slow pairing bodies hold the open places.
lan_py_bg slow "$server" 10.205.0.10-17 8 "$work/slow-ready" >"$work/slow.log" 2>&1 &
pids+=($!)
within 100 test -e "$work/slow-ready" || give_up "the slow bodies took their places: $(cat "$work/slow.log")"
stranger=$(from_lan 10.205.0.4 -o /dev/null -w '%{http_code}' "$server/" 2>/dev/null)
[ "$stranger" = 503 ] && ok "with the open places held a stranger is turned away" || not_ok "a stranger got $stranger"
hello=$(from_lan 10.205.0.2 -o /dev/null -w '%{http_code}' -H "x-ostrolune-token: $token" "$server/api/hello")
[ "$hello" = 200 ] && ok "the paired phone is still answered" || not_ok "the phone's hello got $hello"
head -c 1500000 /dev/urandom >"$work/photo.jpg"
upload=$(from_lan 10.205.0.2 -o /dev/null -w '%{http_code}' -H "x-ostrolune-token: $token" \
  -H 'Content-Type: application/octet-stream' --data-binary @"$work/photo.jpg" "$server/api/send?batch=held&name=photo.jpg")
[ "$upload" = 200 ] && ok "the paired phone's upload goes through" || not_ok "the phone's upload got $upload"
batch_size() { call share_get '{}' | python3 -c 'import json, sys; print([f["size"] for b in json.load(sys.stdin)["waiting"] for f in b["files"] if b["id"] == "held"])'; }
[ "$(batch_size)" = "[1500000]" ] && ok "the upload waits whole on the PC" || not_ok "the batch holds $(batch_size)"

# --- Accepting across file systems: a long name in another script lands whole, and a file the
# full disk refuses keeps the batch waiting, listed with its reason and kept, until it lands.
if [ -n "$downloads" ]; then
  status_of() { from_lan 10.205.0.2 -H "x-ostrolune-token: $token" "$server/api/batch?id=$1"; }
  send_file() {  # batch, total, name, file
    local name
    name=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$3")
    from_lan 10.205.0.2 -o /dev/null -w '%{http_code}' -H "x-ostrolune-token: $token" -H 'Content-Type: application/octet-stream' \
      --data-binary @"$4" "$server/api/send?batch=$1&total=$2&name=$name"
  }
  long=$(python3 -c 'print("\u0436\u00e9" * 60 + ".jpeg")')
  printf 'J' >"$work/j"
  [ "$(send_file long 1 "$long" "$work/j")" = 200 ] || not_ok "the long name was not taken"
  answer=$(call share_answer '{"id":"long","accept":true,"always":false}') && ok "a long name in another script is accepted: $answer" ||
    not_ok "accepting the long name: $answer"
  landed=$(ls "$downloads/Ostrolune" 2>/dev/null | grep -c '\.jpeg$')
  [ "$landed" = 1 ] && ok "... and lands in Downloads with its extension" || not_ok "$landed files ending .jpeg landed"
  [ "$(status_of long)" = '{"status":"accepted"}' ] && ok "... and the phone reads accepted" || not_ok "the phone reads $(status_of long)"

  head -c 3000000 /dev/urandom >"$work/big.bin"
  printf 'small' >"$work/small.txt"
  send_file full 2 big.bin "$work/big.bin" >/dev/null
  send_file full 2 small.txt "$work/small.txt" >/dev/null
  refused=$(call share_answer '{"id":"full","accept":true,"always":false}')
  [[ $refused == *"No space left on device"* ]] && ok "a full disk is answered as such: $refused" || not_ok "accepting on a full disk: $refused"
  [ "$(status_of full)" = '{"status":"waiting"}' ] && ok "... the phone reads waiting, not accepted" || not_ok "the phone reads $(status_of full)"
  why=$(call share_get '{}' | python3 -c 'import json, sys; print([f.get("error", "") for b in json.load(sys.stdin)["waiting"] for f in b["files"] if b["id"] == "full" and f["name"] == "big.bin"])')
  [[ $why == *"No space left on device"* ]] && ok "... the file that failed is listed with its reason" || not_ok "the waiting list shows $why"
  kept=$(find "$home/tmp" -path '*/full/big.bin' -size 3000000c | wc -l)
  [ "$kept" = 1 ] && ok "... and kept in staging" || not_ok "big.bin is not kept in staging"
  mount -o remount,size=16m "$downloads"
  again=$(call share_answer '{"id":"full","accept":true,"always":false}') && ok "with room again the same answer lands it: $again" ||
    not_ok "accepting again: $again"
  [ "$(status_of full)" = '{"status":"accepted"}' ] && ok "... and the phone reads accepted" || not_ok "the phone reads $(status_of full)"
  cmp -s "$work/big.bin" "$downloads/Ostrolune/big.bin" && [ -f "$downloads/Ostrolune/small.txt" ] && [ ! -e "$downloads/Ostrolune/small (2).txt" ] &&
    ok "... each file once, whole" || not_ok "the files in Downloads: $(ls "$downloads/Ostrolune")"
else
  echo "# no tmpfs could be mounted: the accept across file systems is not tried"
fi

echo "hostile network: $([ "$failures" = 0 ] && echo passed || echo "FAILED ($failures)")"
[ "$failures" = 0 ]
