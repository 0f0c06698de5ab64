# shellcheck shell=sh disable=SC2034
# Sourced (POSIX sh) by the scripts and by tests/support/own-network: the one way this
# tree runs a program apart from the network and the one way it gives it a display.

# The namespace's only interface, loopback, is down until it is set up.
_kova_lo_up='PATH="$PATH:/usr/sbin:/sbin" ip link set lo up && exec "$@"'

# own_network CMD [ARGS...]: CMD in a network namespace of its own with only loopback up,
# so it never meets another server on 127.0.0.1 (a demo, a lab's crate server, another
# test). An ordinary user enters it through a user namespace, mapped to root inside.
own_network() {
    unshare --user --net --map-root-user -- sh -c "$_kova_lo_up" own-network "$@"
}

# own_network_keep_ids CMD [ARGS...]: the same for root without a user namespace, so
# the real user ids stay and CMD may still drop to another user (setpriv).
own_network_keep_ids() {
    unshare --net -- sh -c "$_kova_lo_up" own-network "$@"
}

# own_network_available [own_network | own_network_keep_ids]: true when this system
# gives such a namespace.
own_network_available() {
    "${1:-own_network}" true 2>/dev/null
}

# start_xvfb LOG: an Xvfb on a free display; exports DISPLAY, sets xvfb_pid and returns
# once the server answers, non-zero when it does not within 10 s.
start_xvfb() {
    _kova_n=$(($(od -An -N2 -tu2 /dev/urandom) % 400 + 200))
    while [ -e "/tmp/.X$_kova_n-lock" ]; do _kova_n=$((_kova_n + 1)); done
    Xvfb ":$_kova_n" -screen 0 1280x1024x24 -nolisten tcp >"$1" 2>&1 &
    xvfb_pid=$!
    DISPLAY=":$_kova_n"
    export DISPLAY
    _kova_i=0
    until xdpyinfo >/dev/null 2>&1; do
        _kova_i=$((_kova_i + 1))
        if [ $_kova_i -gt 100 ]; then
            echo "Xvfb did not start" >&2
            return 1
        fi
        sleep 0.1
    done
}
