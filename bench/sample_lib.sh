# Shell functions shared by bench/accuracy.sh and bench/block_length.sh
# (sourced; `build` must be set).

# results_file DEFAULT: RESULTS (or DEFAULT) as an absolute path, created and exported.
results_file() {
    RESULTS=${RESULTS:-$1}
    case $RESULTS in /*) ;; *) RESULTS=$(pwd)/$RESULTS ;; esac
    export RESULTS
    touch "$RESULTS"
}

# need_built SCRIPT PROGRAM...: stops unless every program is built.
need_built() {
    script=$1
    shift
    for exe in "$@"; do
        [ -x "$build/$exe" ] || { echo "$script: $build/$exe not built" >&2; exit 1; }
    done
}

# use_work_dir: WORK, or a temporary folder removed at exit, exported.
use_work_dir() {
    if [ -z "${WORK:-}" ]; then
        WORK=$(mktemp -d)
        trap 'rm -rf "$WORK"' EXIT
    fi
    export WORK
}
