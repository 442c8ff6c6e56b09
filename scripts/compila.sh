# Sourced by the scripts that build and test: the station's pinned environment
# and one way to configure a build folder.
#   kpdv_configura PASTA [cmake -D...]

export TZ=America/Sao_Paulo LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 QT_QPA_PLATFORM=offscreen
KPDV_RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# One compiler cache for every clone on the machine: paths inside the clone are
# hashed relative to it, and the build folder's own path is left out.
export CCACHE_BASEDIR="$KPDV_RAIZ" CCACHE_NOHASHDIR=1

kpdv_configura() {
    local pasta="$1"
    shift
    local lancador=()
    if command -v ccache >/dev/null; then
        lancador=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$KPDV_RAIZ" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lancador[@]}" "$@" >/dev/null
}
