# Test hosts on one machine, for the cluster tests: network namespaces
# joined by a bridge that sits in a namespace of its own, each host with its
# own address, host name, /etc/hosts and /tmp (in a folder of the run's
# own, outside /tmp: what lies in the machine's /tmp, a build among it, the
# hosts do not see, so programs for them go in that folder), and a remote
# shell stand-in that
# runs a command on a host (for Open MPI's rsh launcher). The addresses
# (198.18.0.0/15, set aside for such tests) exist only inside these
# namespaces: nothing leaves the machine. Every name carries the run's own
# tag, so two runs never meet, and everything is taken down on exit, also
# when a test fails or is interrupted. Needs root.
#
# Sourced:
#   . tests/test_hosts.sh
#   test_hosts_usable || test_hosts_skip "$test_hosts_why"
#   test_hosts_up 3           # hosts 1 to 3; a folder for the run: $test_hosts_dir
#   on_test_host 2 hostname   # a command on host 2 (its name: test_host_name 2)
#   "$test_hosts_rsh" NAME CMD...   # the same by host name, as a remote shell
# test_hosts_down ends every process on the hosts, removes them and the
# folder; it runs by itself on EXIT, INT, TERM and HUP.

test_hosts_tag="fz$(( $$ % 100000 ))r$(( $(od -An -N2 -tu2 /dev/urandom) % 1000 ))"
# The third byte of the addresses, from the tag: runs side by side use
# different subnets as well as different namespaces.
test_hosts_net="198.18.$(( ($$ + $(od -An -N1 -tu1 /dev/urandom)) % 250 + 1 ))"
test_hosts_count=0
test_hosts_dir=""
test_hosts_rsh=""
test_hosts_why=""

# Whether test hosts can be made here; if not, test_hosts_why says why.
test_hosts_usable() {
  if [ "$(id -u)" -ne 0 ]; then
    test_hosts_why="test hosts need root (network namespaces)"
    return 1
  fi
  for tool in ip nsenter unshare; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      test_hosts_why="test hosts need $tool (Debian: iproute2, util-linux)"
      return 1
    fi
  done
  probe="${test_hosts_tag}p"
  if ! ip netns add "$probe" 2>/dev/null; then
    test_hosts_why="network namespaces cannot be made here (ip netns add failed)"
    return 1
  fi
  ip netns del "$probe"
  return 0
}

# test_hosts_skip WHY: a test that cannot have its hosts skips (status 77,
# for ctest), or fails where FREQUENZA_REQUIRE_TEST_HOSTS=1 (CI runs as root
# and must run it) or where a case of it has failed already ($failures).
test_hosts_skip() {
  echo "skipped: $1"
  if [ "${FREQUENZA_REQUIRE_TEST_HOSTS:-0}" = 1 ] || [ "${failures:-0}" -gt 0 ]; then exit 1; fi
  exit 77
}

test_host_name() { echo "${test_hosts_tag}h$1"; }
test_host_address() { echo "$test_hosts_net.$1"; }

# test_hosts_up COUNT: hosts 1 to COUNT (2 to 4); their /etc/hosts, /tmp
# folders and the remote shell stand-in in a new folder, $test_hosts_dir.
test_hosts_up() {
  test_hosts_count=$1
  test_hosts_dir=$(mktemp -d /var/tmp/frequenza-hosts.XXXXXX)
  trap 'test_hosts_down' EXIT
  trap 'test_hosts_down; exit 130' INT
  trap 'test_hosts_down; exit 143' TERM
  trap 'test_hosts_down; exit 129' HUP
  bridge="${test_hosts_tag}b"
  ip netns add "$bridge"
  ip -n "$bridge" link add br0 type bridge
  ip -n "$bridge" link set br0 up
  printf '127.0.0.1 localhost\n' >"$test_hosts_dir/hosts"
  host=1
  while [ "$host" -le "$test_hosts_count" ]; do
    name=$(test_host_name "$host")
    ip netns add "$name"
    ip -n "$name" link set lo up
    ip link add eth0 netns "$name" type veth peer name "port$host" netns "$bridge"
    ip -n "$bridge" link set "port$host" master br0 up
    ip -n "$name" addr add "$(test_host_address "$host")/24" dev eth0
    ip -n "$name" link set eth0 up
    printf '%s %s\n' "$(test_host_address "$host")" "$name" >>"$test_hosts_dir/hosts"
    mkdir -p "$test_hosts_dir/tmp-$name"
    chmod 1777 "$test_hosts_dir/tmp-$name"
    host=$((host + 1))
  done
  # The remote shell: HOST, then the command as words of one shell line
  # (how an rsh launcher passes it); options before HOST are passed over.
  test_hosts_rsh="$test_hosts_dir/rsh"
  cat >"$test_hosts_rsh" <<EOF
#!/bin/sh
while [ \$# -gt 0 ] && [ "\${1#-}" != "\$1" ]; do shift; done
host=\$1
shift
exec nsenter --net="/run/netns/\$host" -- unshare --uts --mount -- \\
  sh -c 'hostname "\$0" && mount --bind "$test_hosts_dir/hosts" /etc/hosts &&
    mount --bind "$test_hosts_dir/tmp-\$0" /tmp && cd "$test_hosts_dir" && exec sh -c "\$*"' "\$host" "\$@"
EOF
  chmod +x "$test_hosts_rsh"
}

# on_test_host HOST COMMAND...: COMMAND (its words as they are) on host
# HOST, in the run's folder (the caller's may lie in the machine's /tmp).
on_test_host() {
  name=$(test_host_name "$1")
  shift
  nsenter --net="/run/netns/$name" -- unshare --uts --mount -- \
    sh -c 'hostname "$0" && mount --bind "$1/hosts" /etc/hosts && mount --bind "$1/tmp-$0" /tmp && cd "$1" &&
      shift && exec "$@"' "$name" "$test_hosts_dir" "$@"
}

# test_hosts_down: every process in the hosts' namespaces ended, the
# namespaces removed (their links with them), and the run's folder.
test_hosts_down() {
  trap - EXIT INT TERM HUP
  [ "$test_hosts_count" -gt 0 ] || return 0
  for namespace in $(ip netns list 2>/dev/null | sed -n "s/^\(${test_hosts_tag}[hb][0-9]*\).*/\1/p"); do
    pids=$(ip netns pids "$namespace" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    ip netns del "$namespace" 2>/dev/null
  done
  rm -rf "$test_hosts_dir"
  test_hosts_count=0
}
