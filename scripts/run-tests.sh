#!/usr/bin/env bash
# Runs every test of the build in $1 through CTest.
#
# The DNS-SD test needs avahi-daemon on a system bus. When they are not running and this
# script can start them (as root), it starts a system dbus-daemon and avahi-daemon first and
# stops exactly those processes, by PID, when it ends. Where they cannot run, that test
# reports itself skipped.
set -euo pipefail
build_dir=${1:-build}

started_pids=()

stop_started() {
    local i pid
    # Newest first: avahi-daemon before the bus it is connected to.
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        pid=${started_pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do
            pid_alive "$pid" || break
            sleep 0.1
        done
        if pid_alive "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
}
trap stop_started EXIT

# A process that exited but was not reaped yet (a zombie) counts as gone.
pid_alive() {
    [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]
}

system_bus_running() {
    if command -v dbus-send >/dev/null; then
        dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
    else
        [[ -S /run/dbus/system_bus_socket ]]
    fi
}

avahi_on_bus() {
    if command -v dbus-send >/dev/null; then
        dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
            org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1
    else
        avahi-daemon --check 2>/dev/null
    fi
}

wait_for() {
    for _ in $(seq 50); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

start_test_services() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "run-tests: not root; the DNS-SD test uses whatever bus and avahi-daemon already run" >&2
        return
    fi
    if ! command -v dbus-daemon >/dev/null || ! command -v avahi-daemon >/dev/null; then
        echo "run-tests: dbus-daemon or avahi-daemon is not installed; the DNS-SD test will be skipped" >&2
        return
    fi

    if ! system_bus_running; then
        mkdir -p /run/dbus
        # A pid file left by a bus that is gone would stop a new one from starting.
        if [[ -f /run/dbus/pid ]] && ! pid_alive "$(cat /run/dbus/pid)"; then
            rm -f /run/dbus/pid
        fi
        local bus_pid
        if bus_pid=$(dbus-daemon --system --fork --print-pid); then
            started_pids+=("$bus_pid")
            wait_for system_bus_running || echo "run-tests: the system bus did not come up" >&2
        else
            echo "run-tests: could not start a system dbus-daemon" >&2
            return
        fi
    fi

    if ! avahi-daemon --check 2>/dev/null; then
        if avahi-daemon --no-drop-root --daemonize; then
            local avahi_pid
            avahi_pid=$(cat /run/avahi-daemon/pid 2>/dev/null || true)
            if pid_alive "$avahi_pid"; then
                started_pids+=("$avahi_pid")
            fi
            wait_for avahi_on_bus || echo "run-tests: avahi-daemon did not appear on the bus" >&2
        else
            echo "run-tests: could not start avahi-daemon" >&2
        fi
    fi
}

start_test_services
cd "$build_dir"
# Side by side, one test per processor: most of the suite waits on timers and daemons rather
# than computing. Tests that must not overlap hold a RESOURCE_LOCK. Further arguments go to
# ctest (e.g. -R companion, or -j1 to run one test at a time).
ctest --output-on-failure --timeout 600 --parallel "$(nproc)" "${@:2}"
