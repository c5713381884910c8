# Sourced: makes the network namespace the script runs in usable for the limited
# broadcast: lo up, a veth pair with an address, and a default route through it
# (without a route the broadcast has nowhere to go). Nothing leaves the namespace.
ip link set lo up
ip link add pausora0 type veth peer name pausora1
ip addr add 10.77.0.1/24 dev pausora0
ip link set pausora0 up
ip link set pausora1 up
ip route add default via 10.77.0.2 dev pausora0
