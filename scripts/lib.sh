# What the scripts in scripts/ share. A script sources it once it has changed to the top of the
# tree (". scripts/lib.sh"); it only defines functions and the script's name.

# The script's name, as its messages give it: "kernel-test", "bench".
script_name=$(basename "$0")

# --- The scripts that report as "NAME: ..." on standard error (kernel-test, package-test) ------

say() { echo "$script_name: $*" >&2; }
die() { say "FAILED: $*"; exit 1; }

# With --help or -h as the first argument: prints the script's opening comment and exits.
answer_help() {
    if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
        sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
        exit 0
    fi
}

# Runs scripts/setup --test; a machine where it cannot install everything still gets to try.
install_what_is_missing() {
    scripts/setup --test || say "scripts/setup --test could not install everything; going on with what is there"
}

# Ends the script when a command it needs is not installed.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup --test as root)"
    done
}

# The number of failures in a closing line "N passed, N failed".
failed_in() { echo "$1" | sed -E 's/^[0-9]+ passed, ([0-9]+) failed$/\1/'; }

# --- The scripts that report as "scripts/NAME: ..." (test, demo, bench, fuzz-seeds) ------------

# Ends the script when a program it runs has not been built.
need_built() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || { echo "scripts/$script_name: $program is not built" >&2; exit 1; }
    done
}

# The compiler cache serves any clone of the tree: paths inside it are hashed relative to it.
share_compiler_cache() {
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
}

# What the tools say goes to build/scripts-NAME.log (emptied here), named with its last lines
# when a step fails.
start_log() {
    mkdir -p build
    log=$(pwd)/build/scripts-$script_name.log
    : >"$log"
}
fail() {
    echo "scripts/$script_name: $1; the whole output is in $log. Its last lines:" >&2
    tail -n 40 "$log" >&2
    exit 1
}
run() { "$@" >>"$log" 2>&1 || fail "'$*' failed"; }
