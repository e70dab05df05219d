#!/usr/bin/env bash
# A PC and a hostile local network, each in a network namespace of its own, joined by a veth pair
# with every default route on the link, so nothing (broadcasts included) reaches this machine's
# interfaces. The PC runs the headless program with sharing on; the network side holds a paired
# phone, a real PC announcing itself, and hosts that:
#   - flood discovery with 200 made-up PCs from one address: the real PC must still be listed;
#   - spend the shown pairing code's wrong guesses from many addresses: the code on the Share tab
#     must stay valid for the phone that scanned it;
#   - guess from 100 addresses as fast as they can: only the shared rate's worth is compared;
#   - hold the open places with 8 addresses x 8 pairing bodies sent a byte at a time: the paired
#     phone must still be answered and its upload must go through.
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
# A host name of its own (a UTS namespace): the PC calls itself by it. The machine's pretty name,
# if any, is hidden in the private mount namespace "ip netns exec" makes.
ip netns exec "$ns_pc" unshare --uts sh -c '[ ! -e /etc/machine-info ] || mount --bind /dev/null /etc/machine-info; hostname Target && exec "$@"' sh \
  env -u OSTL_SHARE_LISTEN -u HOSTNAME -u COMPUTERNAME \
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

# --- Guessing from 100 addresses at full speed: one shared rate, whatever the pool.
verdict=$(lan_py guess "$server" "$wrong" 10.205.1.1-100)
echo "# 100 wrong codes from 100 addresses: $verdict"
compared=$(sed -E 's/.*compared ([0-9]+).*/\1/' <<<"$verdict")
[ "$compared" -le 40 ] && ok "only $compared of 100 fast guesses were compared with the code" ||
  not_ok "$compared of 100 fast guesses were compared with the code"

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

echo "hostile network: $([ "$failures" = 0 ] && echo passed || echo "FAILED ($failures)")"
[ "$failures" = 0 ]
