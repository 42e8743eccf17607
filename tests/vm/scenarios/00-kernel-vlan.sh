# The VM itself: 802.1Q and dummy links work and the tools read them back.

begin "kernel makes an 802.1Q link on a dummy parent"
check "ip link add vlan" ip link add link d0 name d0.5 type vlan id 5
expect_eq "kind" "$(vlan_kind d0.5)" vlan
expect_eq "VLAN ID" "$(vlan_id d0.5)" 5
expect_eq "parent" "$(vlan_parent d0.5)" d0
check "address added" ip addr add 10.5.0.1/24 dev d0.5
expect_eq "addresses" "$(ipv4_of d0.5)" 10.5.0.1/24
check "link deleted" ip link del d0.5
check_not "link gone" link_exists d0.5

begin "/etc/network is a tmpfs of the VM with the hook scripts"
expect_eq "file system" "$(stat -f -c %T /etc/network)" tmpfs
check "vlan hook present" test -x /etc/network/if-pre-up.d/vlan
