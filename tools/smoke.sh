#!/usr/bin/env bash
# Drives a built command driver once, as a trader's session would reach the back end: the command table must hold
# every command, and a short script session (log line, journal, series, settings backup, book history, broker and
# key state, model runtime) must answer each command, with the written rows read back. Runs in a fresh HOME with no
# session bus, so it touches nothing of the user's and the credential store answers "unreachable" at once.
#   tools/smoke.sh [BUILD_DIR]     (default: build/default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
driver="$build/tools/dravenkol-invoke"
[ -x "$driver" ] || { echo "smoke: no $driver (build it first)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run() { env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$driver" "$@"; }

commands=$(run --list | wc -l)
if [ "$commands" -ne 115 ]; then
  echo "smoke: the command table holds $commands commands, not 115" >&2
  exit 1
fi

script='{"cmd":"log_event","args":{"level":"info","message":"smoke session"}}
{"cmd":"journal_set","args":{"tradeKey":"smoke-1","note":"first note","tags":["smoke"],"edited":1}}
{"cmd":"journal_all"}
{"cmd":"series_append","args":{"series":"smoke","symbol":"ES","tMs":1000,"data":"{\"v\":1}"}}
{"cmd":"series_range","args":{"series":"smoke","symbol":"ES","fromMs":0,"toMs":2000}}
{"cmd":"save_config_backup","args":{"json":"{\"theme\":\"dark\"}"}}
{"cmd":"read_config_backup"}
{"cmd":"kraken_book_history","args":{"product":"PF_XBTUSD"}}
{"cmd":"kraken_connected"}
{"cmd":"alpaca_status"}
{"cmd":"data_keys_present"}
{"cmd":"runtime_status"}
{"sleep":0.3}'
out=$(printf '%s\n' "$script" | run --script) || { echo "$out"; echo "smoke: the script session failed" >&2; exit 1; }
echo "$out"
python3 - "$out" <<'PY'
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines() if l.strip()]
answers = {l["cmd"]: l for l in lines if "cmd" in l}
sent = ["log_event", "journal_set", "journal_all", "series_append", "series_range", "save_config_backup",
        "read_config_backup", "kraken_book_history", "kraken_connected", "alpaca_status", "data_keys_present",
        "runtime_status"]
problems = [f"{name}: {answers.get(name, 'no answer')}" for name in sent if "ok" not in answers.get(name, {})]
expect = {
    "journal_all": [{"trade_key": "smoke-1", "note": "first note", "tags": ["smoke"], "edited": 1}],
    "series_range": [{"t_ms": 1000, "data": "{\"v\":1}"}],
    "read_config_backup": "{\"theme\":\"dark\"}",
    "kraken_book_history": [],
    "kraken_connected": False,
}
for name, value in expect.items():
    if name in answers and answers[name].get("ok") != value:
        problems.append(f"{name}: {answers[name].get('ok')!r}, expected {value!r}")
if not any(l.get("event") == "log://log" and "smoke session" in l["payload"]["message"] for l in lines):
    problems.append("the page's log line did not come back as a log://log event")
if problems:
    print("smoke: " + "\nsmoke: ".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"smoke: 115 commands listed, {len(sent)} commands answered")
PY
