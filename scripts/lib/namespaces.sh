# The setup scripts/demo and scripts/bench-tunnel share, sourced by both: two
# private network namespaces joined by a veth pair stand for the user's
# computer and the internet, tamrel-testserver runs in the second, and the
# simulated Windows host, seeded with the veth as its Ethernet adapter
# (Linux backend, so its routes are the computer namespace's real table),
# runs "tamrel-winclient connect" in the first. Nothing here touches the
# machine's own network namespace.
#
# The caller sets prog (the prefix of its messages) and runs ns_cleanup on
# exit, after ending what else it started; failures exit 1.

psk=tamrel-demo-pre-shared-key-32byt
psk_hex=$(printf %s "$psk" | od -An -tx1 | tr -d ' \n')
phys_mac=02:00:00:00:00:02 server_mac=02:00:00:00:00:01
phys_ip=192.168.77.2 server_ip=192.168.77.1 vip=10.66.0.2
state_dir='C:\Users\demo\AppData\Local\Tamrel\winclient'

computer= server= work=
server_pid= connect_pid=

# The programs and libraries of the build in $1; says which one is missing.
ns_use_build() {
  local build=$1 needed
  client=$build/cmd/tamrel-winclient/tamrel-winclient
  testserver=$build/testpeers/server/tamrel-testserver
  standins=$build/platform/standins/system32
  wintun_dll=$build/platform/wintun_dll/wintun.dll
  iphlpapi_dll=$build/platform/iphlpapi_dll/iphlpapi.dll
  for needed in "$client" "$testserver" "$standins" "$wintun_dll" "$iphlpapi_dll"; do
    [[ -e $needed ]] || { echo "$prog: $needed is missing; run scripts/setup first" >&2; exit 1; }
  done
}

ns_require_root() {
  [[ $(id -u) == 0 ]] || { echo "$prog: run as root (network namespaces and TUN devices)" >&2; exit 1; }
}

# Ends one process we started and reaps it, whatever its status.
ns_end() {
  if [[ -n $1 ]] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}

ns_cleanup() {
  ns_end "$connect_pid"
  ns_end "$server_pid"
  [[ -n $computer ]] && ip netns del "$computer" 2>/dev/null
  [[ -n $server ]] && ip netns del "$server" 2>/dev/null
  [[ -n $work ]] && rm -rf "$work"
  return 0
}

# The two namespaces tamrel-$1-client-PID and tamrel-$1-server-PID, the veth
# between them and a work directory /tmp/tamrel-$1-XXXXXX.
ns_make() {
  computer=tamrel-$1-client-$$
  server=tamrel-$1-server-$$
  work=$(mktemp -d "/tmp/tamrel-$1-XXXXXX")
  ip netns add "$computer"
  ip netns add "$server"
  ip -n "$computer" link set lo up
  ip -n "$server" link set lo up
  ip -n "$computer" link add tphys0 address $phys_mac type veth peer name tsrv0 address $server_mac netns "$server"
  ip -n "$computer" addr add $phys_ip/24 dev tphys0
  ip -n "$computer" link set tphys0 up
  ip -n "$server" addr add $server_ip/24 dev tsrv0
  ip -n "$server" link set tsrv0 up
  ip -n "$computer" route add default via $server_ip dev tphys0
  ip -n "$computer" neigh replace $server_ip lladdr $server_mac dev tphys0
}

# Starts tamrel-testserver in the server namespace listening on carrier $1
# (any port) with the flags after it, logging to $work/server.log; sets
# server_pid and port once its "listening" line is out.
ns_start_testserver() {
  local carrier=$1
  shift
  ip netns exec "$server" "$testserver" --psk="$psk_hex" --vip=$vip "--$carrier=$server_ip:0" "$@" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n "s/^listening $carrier $server_ip:\([0-9]*\)$/\1/p" "$work/server.log")
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "$prog: the test server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
}

# Stops the test server and waits for it.
ns_stop_testserver() {
  ns_end "$server_pid"
  server_pid=
}

# The simulated Windows host: the stand-in programs and both stand-in
# libraries as its system directory, its state, and drive C for the
# client's state directory.
ns_seed_winhost() {
  local index win_mac win_server_mac guid
  mkdir -p "$work/system32" "$work/winhost" "$work/drive/c"
  cp "$standins"/* "$work/system32/"
  cp "$wintun_dll" "$iphlpapi_dll" "$work/system32/"
  index=$(ip -n "$computer" -o link show tphys0 | cut -d: -f1)
  win_mac=$(echo $phys_mac | tr 'a-f:' 'A-F-')
  win_server_mac=$(echo $server_mac | tr 'a-f:' 'A-F-')
  guid='{4D36E972-E325-11CE-BFC1-08002BE10318}'
  cat >"$work/winhost/host.json" <<JSON
{
  "backend": "linux",
  "adapters": [{"index": $index, "luid": 1001, "guid": "$guid", "name": "Ethernet", "mac": "$win_mac",
                "interface_metric": 25, "addresses": ["$phys_ip/24"], "dhcp_dns": ["$server_ip"],
                "effective_dns": ["$server_ip"], "profiles": ["DemoNet|Private"], "linux_name": "tphys0"}],
  "registry": [{"guid": "$guid", "name_server": ""}],
  "neighbours": [{"interface_index": $index, "ip_address": "$server_ip", "link_layer_address": "$win_server_mac"}]
}
JSON
  linux_state_dir=$work/drive/c/Users/demo/AppData/Local/Tamrel/winclient
  client_env=(TAMREL_SYSTEM_DIR="$work/system32" TAMREL_WINHOST_DIR="$work/winhost" TAMREL_DRIVE_ROOT="$work/drive")
}

in_client() { ip netns exec "$computer" env "${client_env[@]}" "$@"; }

# The host's routes: on the Linux backend, the computer namespace's own table.
host_routes() { ip -n "$computer" -4 route show table all; }

ns_accept_privacy() {
  in_client "$client" privacy -accept -state-dir "$state_dir" >"$work/privacy.log" 2>&1 ||
    { cat "$work/privacy.log" >&2; exit 1; }
}

# Starts "tamrel-winclient connect -json" with the flags given, its output
# in $work/connect.out and connect.err; sets connect_pid and waits until the
# run reports itself running (true) or ends or takes 30 s (false).
ns_start_connect() {
  # Not through in_client: a function in the background is a subshell of its
  # own, and connect_pid must be the client's (ip and env exec into it).
  ip netns exec "$computer" env "${client_env[@]}" "$client" connect -json "$@" -state-dir "$state_dir" \
    >"$work/connect.out" 2>"$work/connect.err" &
  connect_pid=$!
  for _ in $(seq 300); do
    grep -q '"running":true' "$work/connect.out" && break
    kill -0 $connect_pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q '"running":true' "$work/connect.out"
}

# "tamrel-winclient disconnect" from another process, then the run's end;
# fails when the run ended with another status than 0.
ns_disconnect() {
  local status
  in_client "$client" disconnect -json -state-dir "$state_dir"
  wait $connect_pid && status=0 || status=$?
  connect_pid=
  [[ $status == 0 ]] || { echo "$prog: the run ended with status $status" >&2; cat "$work/connect.err" >&2; exit 1; }
}
