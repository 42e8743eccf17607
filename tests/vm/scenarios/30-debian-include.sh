# The include line in /etc/network/interfaces: added once, never twice,
# untouched when an active line already reads vlans.cfg, added when only a
# comment or a source-directory names the directory (proven with ifup -a);
# the main file never created; the VLAN file and the main file are replaced
# whole, keeping permission bits and symlinks.

MAIN=/etc/network/interfaces
CFG=/etc/network/interfaces.d/vlans.cfg
ADDITION='
# Include extra interface configurations
source /etc/network/interfaces.d/*
'

ip link set d0 up

# apply: POST /api/debian/apply, which must answer 200 with success.
apply() {
  expect_api "apply" 200 POST /api/debian/apply &&
    expect_eq "success" "$(body_field .success)" true
}

# same_file A B: byte-identical, or a failure showing both.
same_file() {
  cmp -s "$1" "$2" || fail "$3: got $(od -c "$1" | head -c 400) want $(od -c "$2" | head -c 400)"
}

begin "server starts"
start_server

begin "main file missing: the VLAN file is written, the main file is not created"
rm -rf "$MAIN" /etc/network/interfaces.d
apply
check_not "main file absent" test -e "$MAIN"
check "VLAN file written" test -f "$CFG"
expect_eq "VLAN file without VLANs ends" "$(tail -n 1 "$CFG")" "# No VLAN sub-interfaces configured."
expect_eq "directory mode" "$(stat -c %a /etc/network/interfaces.d)" 755
expect_eq "VLAN file mode" "$(stat -c %a "$CFG")" 644

begin "main file without include: added once, a second apply adds nothing"
printf 'auto lo\niface lo inet loopback\n' >"$MAIN"
{ cat "$MAIN"; printf '%s' "$ADDITION"; } >"$WORK/want"
apply
same_file "$MAIN" "$WORK/want" "after the first apply"
apply
same_file "$MAIN" "$WORK/want" "after the second apply"

begin "main file without final line feed: the comment starts a line of its own"
printf 'auto lo\niface lo inet loopback' >"$MAIN"
{ cat "$MAIN"; printf '%s' "$ADDITION"; } >"$WORK/want"
apply
same_file "$MAIN" "$WORK/want" "after apply"

begin "main file whose active source line reads vlans.cfg is untouched"
for text in 'source /etc/network/interfaces.d/*' 'source /etc/network/interfaces.d/*.cfg' 'source interfaces.d/vlans.cfg' \
  '  source /etc/network//interfaces.d/../interfaces.d/v*'; do
  printf 'auto lo\niface lo inet loopback\n%s\n' "$text" >"$MAIN"
  cp "$MAIN" "$WORK/want"
  apply
  same_file "$MAIN" "$WORK/want" "with '$text'"
done

# ifupdown skips a commented line, and its source-directory reads only names
# of letters, digits, '_' and '-', never vlans.cfg: real ifup -a on such a
# file makes no VLAN, so the apply must add the include that makes it.
begin "a commented-out source line or a lone source-directory: the include is added and ifup -a creates the VLAN"
expect_api "create" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":6,"ip_address":"10.6.0.1/24","auto_up":true}'
n=0
for text in '# source /etc/network/interfaces.d/*' 'source-directory /etc/network/interfaces.d'; do
  n=$((n + 1))
  printf 'auto lo\niface lo inet loopback\n%s\n' "$text" >"$MAIN"
  cp "$MAIN" "$WORK/orig.$n"
  { cat "$MAIN"; printf '%s' "$ADDITION"; } >"$WORK/want"
  apply
  same_file "$MAIN" "$WORK/want" "with '$text'"
  check "d0.6 saved" grep -q -x 'iface d0.6 inet static' "$CFG"
  # As a reboot: the link goes, and each ifup -a starts from a state of its own.
  ip link del d0.6
  mkdir -p "$WORK/state.$n.before" "$WORK/state.$n.after"
  ifup -a -i "$WORK/orig.$n" --state-dir "$WORK/state.$n.before" >"$WORK/ifup.log" 2>&1 ||
    fail "ifup -a on the file before the apply, with '$text': $(tr '\n' ' ' <"$WORK/ifup.log" | head -c 600)"
  check_not "no VLAN from the file before the apply, with '$text'" link_exists d0.6
  ifup -a --state-dir "$WORK/state.$n.after" >"$WORK/ifup.log" 2>&1 ||
    fail "ifup -a after the apply, with '$text': $(tr '\n' ' ' <"$WORK/ifup.log" | head -c 600)"
  cp "$WORK/ifup.log" "$CORVANE_OUT/ifup-include.$n.log"
  expect_eq "VLAN after the apply, with '$text'" "$(kernel_vlan d0.6) $(ipv4_of d0.6)" "vlan 6 d0 1500 UP 10.6.0.1/24"
done

begin "ten applies at once add the include line exactly once"
printf 'auto lo\niface lo inet loopback\n' >"$MAIN"
{ cat "$MAIN"; printf '%s' "$ADDITION"; } >"$WORK/want"
for i in 1 2 3 4 5 6 7 8 9 10; do
  curl -sS -m 30 -o /dev/null -w '%{http_code}\n' -X POST "$BASE/api/debian/apply" >"$WORK/par.$i" 2>&1 &
  pids="$pids $!"
done
wait $pids
pids=""
expect_eq "statuses" "$(cat "$WORK"/par.* | sort -u | tr '\n' ' ')" "200 "
same_file "$MAIN" "$WORK/want" "after ten applies"

begin "main file keeps its permission bits"
printf 'auto lo\n' >"$MAIN"
chmod 600 "$MAIN"
apply
expect_eq "main file mode" "$(stat -c %a "$MAIN")" 600
check "include added" grep -q -x 'source /etc/network/interfaces.d/\*' "$MAIN"
chmod 644 "$MAIN"

begin "a symlinked main file is written through to its target"
rm -f "$MAIN"
printf 'auto lo\n' >/etc/network/interfaces.real
ln -s interfaces.real "$MAIN"
apply
check "main file still a symlink" test -L "$MAIN"
check "target has the include line" grep -q -x 'source /etc/network/interfaces.d/\*' /etc/network/interfaces.real
rm -f "$MAIN" /etc/network/interfaces.real

begin "the VLAN file is replaced whole, keeping its mode, and matches the answer"
expect_api "create" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":5,"ip_address":"10.5.0.1/24","auto_up":true}'
chmod 640 "$CFG"
apply
printf '%s' "$BODY" | jq -j .content >"$WORK/content"
same_file "$CFG" "$WORK/content" "VLAN file against the answer"
expect_eq "VLAN file mode" "$(stat -c %a "$CFG")" 640
check "VLAN listed" grep -q -x 'iface d0.5 inet static' "$CFG"
expect_api "preview" 200 GET /api/debian/config
expect_eq "preview path" "$(body_field .path)" /etc/network/interfaces.d/vlans.cfg
# The preview differs from the file at most in its time stamp line.
printf '%s' "$BODY" | jq -j .content | grep -v '^# Generated: ' >"$WORK/preview"
grep -v '^# Generated: ' "$CFG" >"$WORK/file"
same_file "$WORK/preview" "$WORK/file" "preview against the file"
