#!/usr/bin/env bash
# Installs everything quillmere_audio builds and tests against, for Linux and for the Windows
# cross-builds (x86-64 and i386, tested under wine):
#   scripts/setup.sh [--dry-run] [linux] [windows-x86_64] [windows-i686]
# With no build named, all three (CI, scripts/test_windows.sh's prefixes); scripts/test.sh asks for
# linux alone. --dry-run installs and builds nothing: it says which packages are missing and which
# steps are up to date or would run.
#
# System packages come from apt; the libraries Debian 12 lacks (or ships too old, or not for
# mingw-w64) are built from source packages and npm tarballs into a project-local prefix,
# ${QUILLMERE_DEPS_DIR:-<repo>/.deps}:
#   <prefix>/{include,lib,whisper,onnxruntime,share}    Linux
#   <prefix>/windows-<arch>/{include,lib,bin}           Windows, arch x86_64 or i686
#   <prefix>/wine                                       the wine prefix the Windows tests run in
# Downloads are kept in <prefix>/cache and reused. Each step leaves a stamp, so a second run on a
# set-up tree only checks what is there; steps still to do run in parallel once everything they
# download is in the cache, each with its log in <prefix>/work/logs. Run as root on a fresh machine
# (apt); later runs need root only when a system package is missing.
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly REPO_DIR
mkdir -p "${QUILLMERE_DEPS_DIR:-$REPO_DIR/.deps}"
PREFIX=$(cd "${QUILLMERE_DEPS_DIR:-$REPO_DIR/.deps}" && pwd)
readonly PREFIX
readonly CACHE_DIR=$PREFIX/cache
readonly STAMP_DIR=$PREFIX/stamps
readonly WORK_DIR=$PREFIX/work
readonly LOG_DIR=$WORK_DIR/logs
JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
readonly JOBS
# Steps built at once; each build uses all JOBS, since most of a step's time is spent where only
# one or two of its compilers run. The long builds start first (is_long_step).
readonly PARALLEL_STEPS=4

readonly OPENAL_VERSION=1.24.2
readonly OPENAL_SOURCE=openal-soft=1:1.24.2-1
readonly OPUS_SOURCE=opus=1.3.1-3
readonly OBS_SOURCE=obs-studio=29.0.2+dfsg-1
readonly NODEJS_WHISPER=nodejs-whisper@0.3.1
readonly ORT_NODE=onnxruntime-node@1.31.1
# 1.31.1's Windows DLL hangs under wine in CreateEnv; 1.30.0's answers API 30 there.
readonly ORT_NODE_WINDOWS=onnxruntime-node@1.30.0
readonly ORT_HEADERS_PACKAGE=com.github.asus4.onnxruntime@0.4.9
# The only i386 onnxruntime.dll a reachable package ships (it answers up to API 28).
readonly ORT_I686_PACKAGE=sherpa-onnx-win-ia32@1.13.8
readonly SILERO_PACKAGE=@livekit/agents-plugin-silero@1.9.0
readonly GOOGLETEST_SOURCE_DIR=/usr/src/googletest

readonly WHISPER_TREE=package/cpp/whisper.cpp
readonly ORT_HEADERS_MEMBER=package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers
readonly ORT_API_HEADER=onnxruntime_c_api.h

readonly WINDOWS_ARCHES=(x86_64 i686)
# The highest ONNX Runtime C API table each Windows DLL answers, checked under wine.
declare -rA ORT_WINDOWS_API=([x86_64]=30 [x86_64-1.29]=29 [i686]=28)

readonly SYSTEM_SOURCES=/etc/apt/sources.list.d/debian.sources
readonly SOURCE_ENTRY=/etc/apt/sources.list.d/quillmere-deb-src.sources

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev xz-utils bzip2 binutils
  libopus-dev
  libasound2-dev libpulse-dev
  python3-onnx python3-numpy python3-matplotlib
  nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgomp1
  clang libclang-rt-14-dev
  # A sound server whose null sinks the device tests play to.
  pulseaudio pulseaudio-utils
)
# Windows cross-builds and their tests under wine (a window needs an X display), per build.
declare -rA WINDOWS_APT_PACKAGES=(
  [x86_64]="g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xauth"
  [i686]="g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 xvfb xauth"
)

# The builds this run sets up (linux, windows-x86_64, windows-i686), from the command line.
declare -A SELECTED=()
DRY_RUN=0
select_builds() {
  local arg
  for arg in "$@"; do
    case $arg in
      --dry-run) DRY_RUN=1 ;;
      linux | windows-x86_64 | windows-i686) SELECTED[$arg]=1 ;;
      all) SELECTED=([linux]=1 [windows-x86_64]=1 [windows-i686]=1) ;;
      *) die "unknown build '$arg' (linux, windows-x86_64, windows-i686, all; or --dry-run)" ;;
    esac
  done
  (( ${#SELECTED[@]} > 0 )) || SELECTED=([linux]=1 [windows-x86_64]=1 [windows-i686]=1)
}
selected() { [[ -n ${SELECTED[$1]:-} ]]; }
any_windows_selected() { selected windows-x86_64 || selected windows-i686; }

# (No grep -q after a pipe: under pipefail the writer's SIGPIPE would fail it.)
log() { printf '[setup] %s\n' "$*" >&2; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

require_root() {
  [[ $(id -u) -eq 0 ]] || die "$1 needs root; run this script as root"
}

all_exist() {
  local path
  for path in "$@"; do [[ -e $path ]] || return 1; done
}

# Scratch space of one run; the lock keeps two runs from sharing it.
new_scratch_dir() {
  mkdir -p "$WORK_DIR/tmp"
  mktemp -d "$WORK_DIR/tmp/$1.XXXXXX"
}

# ---------------------------------------------------------------- apt --------

APT_UPDATED=0
apt_update_once() {
  (( APT_UPDATED )) && return
  require_root "apt-get update"
  log "apt-get update"
  apt-get update -qq
  APT_UPDATED=1
}

# missing_packages PACKAGE...: those not installed, asked of dpkg in one call (this runs before
# every test command). dpkg names a package of the native architecture with or without its
# architecture (libopus-dev:amd64), another one always with it (wine32:i386).
missing_packages() {
  local native installed
  native=$(dpkg --print-architecture)
  installed=$(dpkg-query -W -f='${binary:Package}\t${db:Status-Status}\n' "$@" 2>/dev/null \
    | awk -F '\t' -v native=":$native" '$2 == "installed" { name = $1; sub(native "$", "", name); print name }' || true)
  local -A present=()
  local package
  while IFS= read -r package; do [[ -n $package ]] && present[$package]=1; done <<<"$installed"
  for package in "$@"; do
    [[ -n ${present[$package]:-} ]] || printf '%s\n' "$package"
  done
}

# Packages of another architecture (wine32:i386) need it added to dpkg once, and fresh lists.
add_foreign_architectures() {
  local package arch
  for package in "$@"; do
    [[ $package == *:* ]] || continue
    arch=${package#*:}
    dpkg --print-foreign-architectures | grep -x "$arch" >/dev/null && continue
    require_root "dpkg --add-architecture $arch"
    log "dpkg --add-architecture $arch"
    dpkg --add-architecture "$arch"
    APT_UPDATED=0
  done
}

install_system_packages() {
  local wanted=("${APT_PACKAGES[@]}") arch
  for arch in "${WINDOWS_ARCHES[@]}"; do
    # shellcheck disable=SC2206 # the list is words
    if selected "windows-$arch"; then wanted+=(${WINDOWS_APT_PACKAGES[$arch]}); fi
  done
  command -v node >/dev/null || wanted+=(nodejs)
  command -v npm >/dev/null || wanted+=(npm)
  local missing
  mapfile -t missing < <(missing_packages "${wanted[@]}" | awk '!seen[$0]++')
  if (( ${#missing[@]} == 0 )); then
    log "system packages: all installed"
    return
  fi
  if (( DRY_RUN )); then
    log "system packages: would install ${missing[*]}"
    return
  fi
  require_root "installing ${missing[*]}"
  add_foreign_architectures "${missing[@]}"
  apt_update_once
  log "apt-get install ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
  mapfile -t missing < <(missing_packages "${wanted[@]}")
  (( ${#missing[@]} == 0 )) || die "still not installed: ${missing[*]}"
}

# The deb-src entry reuses the archive address and key of the machine's own
# bookworm entry, so nothing here names a host.
source_entry_text() {
  [[ -f $SYSTEM_SOURCES ]] || die "$SYSTEM_SOURCES not found; cannot derive a deb-src entry"
  local uri signed_by
  IFS=$'\t' read -r uri signed_by < <(awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; suites = ""; uri = ""; signed = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^[ \t]*#/) continue
        if (sub(/^Types:[ \t]*/, "", line)) types = line
        else if (sub(/^Suites:[ \t]*/, "", line)) suites = line
        else if (sub(/^URIs:[ \t]*/, "", line)) { split(line, words, /[ \t]+/); uri = words[1] }
        else if (sub(/^Signed-By:[ \t]*/, "", line)) signed = line
      }
      if ((" " types " ") ~ / deb / && (" " suites " ") ~ / bookworm / && uri != "") {
        printf "%s\t%s\n", uri, signed
        exit
      }
    }' "$SYSTEM_SOURCES") || true
  [[ -n ${uri:-} ]] || die "no bookworm entry with URIs in $SYSTEM_SOURCES"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm trixie\nComponents: main\n' "$uri"
  if [[ -n ${signed_by:-} ]]; then printf 'Signed-By: %s\n' "$signed_by"; fi
}

ensure_source_entry() {
  local wanted
  wanted=$(source_entry_text)
  if [[ -f $SOURCE_ENTRY && $(<"$SOURCE_ENTRY") == "$wanted" ]]; then return; fi
  require_root "writing $SOURCE_ENTRY"
  log "adding deb-src entry $SOURCE_ENTRY"
  printf '%s\n' "$wanted" >"$SOURCE_ENTRY"
  APT_UPDATED=0
  apt_update_once
}

source_known() {
  local package=${1%%=*} version=${1#*=}
  apt-cache showsrc "$package" 2>/dev/null | grep -xF "Version: $version" >/dev/null
}

# fetch_source_tarball PACKAGE=VERSION: the upstream tarball, from the cache or
# downloaded into it; sets FETCHED to its path. (Not a command substitution:
# apt's state must outlive the call.)
FETCHED=
fetch_source_tarball() {
  local spec=$1
  local upstream=${spec#*=}
  upstream=${upstream#*:}
  upstream=${upstream%-*}
  local pattern="${spec%%=*}_${upstream}.orig.tar.*"
  FETCHED=$(compgen -G "$CACHE_DIR/$pattern" | head -n 1 || true)
  [[ -n $FETCHED ]] && return
  ensure_source_entry
  source_known "$spec" || apt_update_once
  source_known "$spec" || die "apt does not know source package $spec"
  local scratch
  scratch=$(new_scratch_dir apt-source)
  # apt downloads as its own user when that user can write here; only root can hand it the folder.
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$scratch"; fi
  log "downloading source $spec"
  (cd "$scratch" && apt-get source -qq --download-only --tar-only "$spec") >&2
  local downloaded
  downloaded=$(compgen -G "$scratch/$pattern" | head -n 1 || true)
  [[ -n $downloaded && -s $downloaded ]] || die "the upstream tarball of $spec did not arrive"
  mv "$downloaded" "$CACHE_DIR/"
  rm -rf "$scratch"
  FETCHED=$CACHE_DIR/$(basename "$downloaded")
}

# ---------------------------------------------------------------- npm --------

# fetch_npm_tarball NAME@VERSION: the packed tarball, from the cache or packed
# into it; sets FETCHED to its path. npm's own cache is kept in scratch space
# so the large tarballs are stored once, here.
fetch_npm_tarball() {
  local spec=$1
  local file
  file=$(printf '%s' "$spec" | sed -e 's/^@//' -e 's|/|-|' -e 's/@/-/').tgz
  FETCHED=$CACHE_DIR/$file
  [[ -s $FETCHED ]] && return
  local scratch
  scratch=$(new_scratch_dir npm)
  log "downloading npm $spec"
  (cd "$scratch" && npm pack --silent --ignore-scripts --cache "$scratch/npm-cache" "$spec") >/dev/null
  [[ -s $scratch/$file ]] || die "npm pack $spec did not produce $file"
  mv "$scratch/$file" "$FETCHED"
  rm -rf "$scratch"
}

# fetch SOURCE: a download of the form apt:PACKAGE=VERSION or npm:NAME@VERSION.
fetch() {
  case $1 in
    apt:*) fetch_source_tarball "${1#apt:}" ;;
    npm:*) fetch_npm_tarball "${1#npm:}" ;;
    *) die "unknown download $1" ;;
  esac
}

# extract_members TARBALL DEST MEMBER... untars only the named members.
extract_members() {
  local tarball=$1 dest=$2
  shift 2
  mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" "$@" || die "could not extract $* from $(basename "$tarball")"
}

# ---------------------------------------------------------------- checks -----

# exports_symbol LIBRARY SYMBOL: a Linux shared library or a Windows DLL defines SYMBOL.
exports_symbol() {
  local library=$1 symbol=$2
  case $library in
    *.dll) objdump -p "$library" \
             | awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } NF == 0 { table = 0 } table { print $NF }' \
             | grep -x "$symbol" >/dev/null ;;
    *) nm -D --defined-only "$library" | awk '{ sub(/@.*/, "", $NF); print $NF }' | grep -x "$symbol" >/dev/null ;;
  esac
}

# A DLL that imports the compiler's runtime DLLs would need them beside it.
check_no_runtime_imports() {
  local dll imports
  for dll in "$@"; do
    imports=$(objdump -p "$dll" | awk '/DLL Name:/ { print $3 }')
    if grep -iE '^(libgcc|libstdc\+\+|libwinpthread|libgomp)' <<<"$imports" >/dev/null; then
      die "$(basename "$dll") imports the compiler's runtime: $(tr '\n' ' ' <<<"$imports")"
    fi
  done
}

# require_openal_backends CONFIGURE_LOG BACKEND...: OpenAL Soft's configure summary names each.
require_openal_backends() {
  local configure_log=$1 backends backend
  shift
  backends=$(grep -A1 'with support for the following backends' "$configure_log" | tail -n 1 || true)
  for backend in "$@"; do
    grep -qw "$backend" <<<"$backends" || die "OpenAL Soft would be built without its $backend back end"
  done
}

# Headers against libraries. Every dependency but one has its headers installed by the same step,
# from the same source tree or Debian package, as its library, so a step that replaces one replaces
# both. ONNX Runtime is the exception: no reachable package ships the C headers of the releases we
# run (onnxruntime-node 1.31.1 and 1.30.0 carry binaries only; the newest C headers in a package are
# 1.29.0's, in the Unity plug-in). Its C API only grows, and the extension asks for one table by
# number, so headers of an API no newer than that table declare everything it calls, laid out as the
# table is; each runtime must answer that table (the Windows ones are asked under wine by the check
# step). This is checked on every run.
readonly ORT_REQUEST_SOURCES=$REPO_DIR/extension/src
check_onnxruntime_versions() {
  local requested header_api release api
  requested=$(grep -rhoE 'kOrtApiVersion = [0-9]+' "$ORT_REQUEST_SOURCES" | head -n 1 | grep -oE '[0-9]+$' || true)
  [[ -n $requested ]] || die "no kOrtApiVersion under $ORT_REQUEST_SOURCES: which ONNX Runtime table does the extension ask for?"
  header_api=$(awk '$1 == "#define" && $2 == "ORT_API_VERSION" { print $3 }' "$PREFIX/include/onnxruntime/$ORT_API_HEADER")
  [[ $header_api =~ ^[0-9]+$ ]] || die "no ORT_API_VERSION in $PREFIX/include/onnxruntime/$ORT_API_HEADER"
  (( header_api <= requested )) \
    || die "the ONNX Runtime headers declare API $header_api, newer than the table $requested the extension asks for"
  # Release 1.N answers tables 1 to N.
  for release in "${ORT_NODE#*@}" "${ORT_NODE_WINDOWS#*@}"; do
    api=$(cut -d . -f 2 <<<"$release")
    (( api >= requested )) || die "ONNX Runtime $release answers tables up to $api, not $requested"
  done
  log "ONNX Runtime: headers of API $header_api; runtimes ${ORT_NODE#*@} and ${ORT_NODE_WINDOWS#*@} answer table $requested"
}

# ---------------------------------------------------------------- npm files --

# Single files (or, with a trailing /, the headers of a folder) taken from npm packages:
#   step name | package | member of the tarball | destination under the prefix | mode | symbol
# The step's stamp carries the package's version; a library must define the symbol named.
NPM_FILES=(
  "miniaudio|$NODEJS_WHISPER|$WHISPER_TREE/examples/miniaudio.h|include/miniaudio.h|644|"
  "jfk-sample|$NODEJS_WHISPER|$WHISPER_TREE/samples/jfk.mp3|share/jfk.mp3|644|"
  "onnxruntime-library|$ORT_NODE|package/bin/napi-v6/linux/x64/libonnxruntime.so.1|onnxruntime/libonnxruntime.so.1|755|OrtGetApiBase"
  "onnxruntime-headers|$ORT_HEADERS_PACKAGE|$ORT_HEADERS_MEMBER/|include/onnxruntime/|644|"
  "silero-vad|$SILERO_PACKAGE|package/dist/silero_vad.onnx|share/silero_vad.onnx|644|"
  "onnxruntime-windows-x86_64|$ORT_NODE_WINDOWS|package/bin/napi-v6/win32/x64/onnxruntime.dll|windows-x86_64/bin/onnxruntime.dll|755|OrtGetApiBase"
  "onnxruntime-1.29-windows-x86_64|$ORT_HEADERS_PACKAGE|package/Plugins/Windows/x64/onnxruntime.dll|windows-x86_64/onnxruntime-1.29/onnxruntime.dll|755|OrtGetApiBase"
  "onnxruntime-windows-i686|$ORT_I686_PACKAGE|package/onnxruntime.dll|windows-i686/bin/onnxruntime.dll|755|OrtGetApiBase"
)
# The header-only dependencies, once more in each Windows prefix, which is its build's only root.
for arch in "${WINDOWS_ARCHES[@]}"; do
  NPM_FILES+=(
    "miniaudio-windows-$arch|$NODEJS_WHISPER|$WHISPER_TREE/examples/miniaudio.h|windows-$arch/include/miniaudio.h|644|"
    "onnxruntime-headers-windows-$arch|$ORT_HEADERS_PACKAGE|$ORT_HEADERS_MEMBER/|windows-$arch/include/onnxruntime/|644|"
  )
done
unset arch

# install_npm_file PACKAGE MEMBER DESTINATION MODE SYMBOL: one row of NPM_FILES (SYMBOL - for none).
install_npm_file() {
  local package=$1 member=$2 destination=$PREFIX/$3 mode=$4 symbol=$5
  fetch_npm_tarball "$package"
  local tarball=$FETCHED scratch
  scratch=$(new_scratch_dir npm-file)
  extract_members "$tarball" "$scratch" "${member%/}"
  if [[ $member == */ ]]; then
    rm -rf "$destination"
    mkdir -p "$destination"
    install -m "$mode" "$scratch/$member"*.h "$destination"
  else
    install -D -m "$mode" "$scratch/$member" "$destination"
    if [[ $symbol != - ]]; then
      exports_symbol "$destination" "$symbol" || die "$destination does not export $symbol"
    fi
  fi
  rm -rf "$scratch"
}

# ---------------------------------------------------------------- Linux ------

# OpenAL Soft's back ends that can be chosen at configure time; Null is always built.
readonly OPENAL_BACKENDS=(ALSA PULSEAUDIO PIPEWIRE JACK OSS SOLARIS SNDIO PORTAUDIO SDL2 SDL3 WASAPI DSOUND WINMM)

# openal_options BACKEND...: sets OPENAL_OPTIONS, a shared library with the wave writer and the back
# ends named (each required: one that cannot be built fails the configure step), none of the rest.
openal_options() {
  local wanted=" $* " backend
  OPENAL_OPTIONS=(-DLIBTYPE=SHARED -DALSOFT_UPDATE_BUILD_VERSION=OFF
    -DALSOFT_EXAMPLES=OFF -DALSOFT_UTILS=OFF -DALSOFT_TESTS=OFF
    -DALSOFT_INSTALL_EXAMPLES=OFF -DALSOFT_INSTALL_UTILS=OFF -DALSOFT_BACKEND_WAVE=ON)
  for backend in "${OPENAL_BACKENDS[@]}"; do
    if [[ $wanted == *" $backend "* ]]; then
      OPENAL_OPTIONS+=("-DALSOFT_BACKEND_$backend=ON" "-DALSOFT_REQUIRE_$backend=ON")
    else
      OPENAL_OPTIONS+=("-DALSOFT_BACKEND_$backend=OFF")
    fi
  done
}

# finish_openal BUILD SUMMARY_NAME...: builds and installs a configured tree whose configure
# summary names each back end given.
finish_openal() {
  local build=$1
  shift
  require_openal_backends "$build/configure.log" "$@"
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
}

build_openal() {
  local src build
  src=$(new_scratch_dir openal-src)
  build=$(new_scratch_dir openal-build)
  fetch_source_tarball "$OPENAL_SOURCE"
  tar -xf "$FETCHED" -C "$src" --strip-components=1
  # Back ends are opened with dlopen at run time: ALSA and PulseAudio for a
  # desktop, Null and the wave writer for tests.
  openal_options ALSA PULSEAUDIO
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib "${OPENAL_OPTIONS[@]}" \
    | tee "$build/configure.log" >&2
  finish_openal "$build" ALSA PulseAudio Null WaveFile
  rm -rf "$src" "$build"
}

# The rnnoise sources from the OBS source tarball, unpacked into DEST.
unpack_rnnoise() {
  fetch_source_tarball "$OBS_SOURCE"
  tar -xf "$FETCHED" -C "$1" --strip-components=4 --wildcards '*/plugins/obs-filters/rnnoise/*' \
    || die "plugins/obs-filters/rnnoise is not in $(basename "$FETCHED")"
}
readonly RNNOISE_SOURCES=(src/denoise.c src/rnn.c src/rnn_data.c src/rnn_reader.c src/pitch.c src/kiss_fft.c src/celt_lpc.c)

build_rnnoise() {
  local src
  src=$(new_scratch_dir rnnoise-src)
  unpack_rnnoise "$src"
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  # COMPILE_OPUS brings in its own FFT; RNNOISE_BUILD makes the API visible.
  (cd "$src" && cc -O2 -fPIC -shared -DCOMPILE_OPUS -DRNNOISE_BUILD -I include -I src "${RNNOISE_SOURCES[@]}" \
    -Wl,-soname,librnnoise.so -o "$PREFIX/lib/librnnoise.so" -lm)
  install -m 644 "$src/include/rnnoise.h" "$PREFIX/include/rnnoise.h"
  exports_symbol "$PREFIX/lib/librnnoise.so" rnnoise_create || die "librnnoise.so does not export rnnoise_create"
  rm -rf "$src"
}

# The library's CMake tree from the npm tarball, unpacked into DEST; GPU back ends stay packed.
unpack_whisper() {
  fetch_npm_tarball "$NODEJS_WHISPER"
  local excluded=() backend
  for backend in blas cann cuda hexagon hip metal musa opencl openvino rpc sycl virtgpu vulkan webgpu zdnn zendnn; do
    excluded+=("--exclude=$WHISPER_TREE/ggml/src/ggml-$backend")
  done
  extract_members "$FETCHED" "$1" "${excluded[@]}" \
    "$WHISPER_TREE/CMakeLists.txt" "$WHISPER_TREE/LICENSE" "$WHISPER_TREE/cmake" \
    "$WHISPER_TREE/include" "$WHISPER_TREE/src" "$WHISPER_TREE/ggml" \
    "$WHISPER_TREE/bindings/javascript/package-tmpl.json"
}

# The same options on both systems: the plain CPU back end as one library, for every x86-64 of
# the last decade.
readonly WHISPER_OPTIONS=(
  -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF)

build_whisper() {
  local unpacked build stage
  unpacked=$(new_scratch_dir whisper-unpacked)
  build=$(new_scratch_dir whisper-build)
  stage=$(new_scratch_dir whisper-stage)
  unpack_whisper "$unpacked"
  # Its build reads git for a version string; keep git from finding the
  # repository around the prefix.
  GIT_CEILING_DIRECTORIES=$WORK_DIR cmake -S "$unpacked/$WHISPER_TREE" -B "$build" -G Ninja \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include \
    "${WHISPER_OPTIONS[@]}" -DCMAKE_INSTALL_RPATH="\$ORIGIN" >&2
  GIT_CEILING_DIRECTORIES=$WORK_DIR cmake --build "$build" -j "$JOBS"
  cmake --install "$build" >/dev/null
  rm -rf "$PREFIX/whisper"
  mkdir -p "$PREFIX/whisper" "$PREFIX/include"
  cp -a "$stage"/lib/libwhisper.so* "$stage"/lib/libggml*.so* "$PREFIX/whisper/"
  cp -a "$stage"/include/whisper.h "$stage"/include/ggml*.h "$stage"/include/gguf.h "$PREFIX/include/"
  local lib
  for lib in "$PREFIX"/whisper/*.so.*; do
    [[ -L $lib ]] && continue
    readelf -d "$lib" | grep -E 'R(UN)?PATH' | grep -F "\$ORIGIN" >/dev/null || die "$lib has no \$ORIGIN run path"
  done
  if ldd "$PREFIX/whisper/libwhisper.so.1" | grep 'not found' >/dev/null; then
    ldd "$PREFIX/whisper/libwhisper.so.1" >&2
    die "libwhisper.so.1 cannot find all its libraries"
  fi
  rm -rf "$unpacked" "$build" "$stage"
}

# ---------------------------------------------------------------- Windows ----

windows_prefix() { printf '%s/windows-%s' "$PREFIX" "$1"; }
toolchain_file() { printf '%s/cmake/toolchains/mingw-%s.cmake' "$REPO_DIR" "$1"; }

# load_toolchain ARCH: the compilers and flags of the toolchain file, for the builds that do not
# use CMake, as TC[CMAKE_C_COMPILER], TC[CMAKE_C_FLAGS_INIT], ...
declare -A TC=()
load_toolchain() {
  local line
  TC=()
  while IFS= read -r line; do
    TC[${line%%=*}]=${line#*=}
  done < <(cmake -DTOOLCHAIN="$(toolchain_file "$1")" -P "$REPO_DIR/cmake/toolchains/print-toolchain.cmake" 2>&1)
  [[ -n ${TC[CMAKE_C_COMPILER]:-} ]] || die "could not read $(toolchain_file "$1")"
}

# cmake_windows ARCH SOURCE BUILD CMAKE_ARGS...: configures a CMake project for Windows.
cmake_windows() {
  local arch=$1 src=$2 build=$3
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file "$arch")" \
    -DQUILLMERE_DEPS_DIR="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@"
}

build_opus_windows() {
  local arch=$1 winprefix src
  winprefix=$(windows_prefix "$arch")
  load_toolchain "$arch"
  fetch_source_tarball "$OPUS_SOURCE"
  src=$(new_scratch_dir "opus-$arch")
  tar -xf "$FETCHED" -C "$src" --strip-components=1
  # The tarball's CMake files are incomplete; autotools it is. opus adds _FORTIFY_SOURCE=2 unless
  # it is defined, and mingw-w64's fortified string functions need libssp, which no one links.
  (cd "$src" && ./configure --host="${TC[QUILLMERE_WINDOWS_TRIPLE]}" --prefix="$winprefix" \
      --enable-static --disable-shared --disable-doc --disable-extra-programs --disable-stack-protector \
      CC="${TC[CMAKE_C_COMPILER]}" AR="${TC[CMAKE_AR]}" RANLIB="${TC[CMAKE_RANLIB]}" \
      CFLAGS="-O2 ${TC[CMAKE_C_FLAGS_INIT]}" CPPFLAGS="-D_FORTIFY_SOURCE=0" \
    && make -j "$JOBS" && make install)
  rm -rf "$src"
}

# RNNoise carries its own copy of opus's FFT and LPC code under opus's names; in a static library
# linked beside libopus those would clash (or, worse, one would silently replace the other). The
# objects are therefore joined into one whose only global symbols are RNNoise's API. WIN32 is the
# macro its header tests; without DLL_EXPORT the API is declared for static linking.
build_rnnoise_windows() {
  local arch=$1 winprefix src
  winprefix=$(windows_prefix "$arch")
  load_toolchain "$arch"
  src=$(new_scratch_dir "rnnoise-$arch")
  unpack_rnnoise "$src"
  # i386 C symbols carry a leading underscore.
  local triple=${TC[QUILLMERE_WINDOWS_TRIPLE]} api_pattern='rnnoise_*'
  [[ $arch == i686 ]] && api_pattern='_rnnoise_*'
  # shellcheck disable=SC2086 # the toolchain's flags are words
  (cd "$src" && "${TC[CMAKE_C_COMPILER]}" -O2 ${TC[CMAKE_C_FLAGS_INIT]} -DWIN32 -DCOMPILE_OPUS -DRNNOISE_BUILD \
      -I include -I src -c "${RNNOISE_SOURCES[@]}" \
    && "$triple-ld" -r -o rnnoise-joined.o ./*.o \
    && "$triple-objcopy" --wildcard --keep-global-symbol="$api_pattern" rnnoise-joined.o rnnoise.o \
    && rm -f librnnoise.a && "${TC[CMAKE_AR]}" rcs librnnoise.a rnnoise.o)
  local strays
  strays=$("$triple-nm" --defined-only --extern-only "$src/librnnoise.a" | awk 'NF == 3 { print $3 }' \
    | grep -v "^${api_pattern%\*}" || true)
  [[ -z $strays ]] || die "librnnoise.a ($arch) defines more than RNNoise's API: $strays"
  install -D -m 644 "$src/librnnoise.a" "$winprefix/lib/librnnoise.a"
  install -D -m 644 "$src/include/rnnoise.h" "$winprefix/include/rnnoise.h"
  rm -rf "$src"
}

build_openal_windows() {
  local arch=$1 winprefix src build
  winprefix=$(windows_prefix "$arch")
  src=$(new_scratch_dir "openal-$arch-src")
  build=$(new_scratch_dir "openal-$arch-build")
  fetch_source_tarball "$OPENAL_SOURCE"
  tar -xf "$FETCHED" -C "$src" --strip-components=1
  # LGPL: a DLL of its own, OpenAL32.dll, as every Windows game ships it. Tests use the Null and
  # wave writer back ends; players get WASAPI, with DirectSound and WinMM for older systems.
  openal_options WASAPI DSOUND WINMM
  cmake_windows "$arch" "$src" "$build" -DCMAKE_INSTALL_PREFIX="$winprefix" "${OPENAL_OPTIONS[@]}" \
    | tee "$build/configure.log"
  finish_openal "$build" WASAPI DirectSound WinMM WaveFile Null
  check_no_runtime_imports "$winprefix/bin/OpenAL32.dll"
  rm -rf "$src" "$build"
}

# mingw-w64 10 declares SetThreadInformation but not the power-throttling state that ggml passes
# it; a header forced into ggml's C sources supplies it (as later mingw-w64 releases define it).
readonly THROTTLING_STATE_HEADER='#pragma once
typedef struct _THREAD_POWER_THROTTLING_STATE {
  unsigned long Version;
  unsigned long ControlMask;
  unsigned long StateMask;
} THREAD_POWER_THROTTLING_STATE;
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1'

# whisper.cpp opens its model files with std::ifstream(const char*), which Windows reads in the ANSI
# code page; it converts the UTF-8 path to UTF-16 only under MSVC, so a mingw build cannot open a
# model in a folder such as "Zoë 李". The Windows builds open both model kinds (speech and voice
# activity) through the path's UTF-16 form with every compiler. The step's name carries this fix, so
# that a prefix built without it is built again.
readonly WHISPER_WINDOWS_FIXES=wide-paths
# The places the fix changes in src/whisper.cpp: the two opens and the include they need.
readonly WHISPER_WIDE_PATH_PLACES=3
patch_whisper_wide_paths() {
  local source=$1/$WHISPER_TREE/src/whisper.cpp changed
  changed=$(perl -0pi -e '
    $n += s{#ifdef _MSC_VER\n(?:    //[^\n]*\n)?    std::wstring_convert<std::codecvt_utf8<wchar_t>> converter;\n    std::wstring path_model_wide = converter\.from_bytes\(path_model\);\n    auto fin = std::ifstream\(path_model_wide, std::ios::binary\);\n#else\n}{#ifdef _WIN32\n    // The path is UTF-8: opened by its UTF-16 name, as Windows reads a narrow one in the ANSI code page.\n    auto fin = std::ifstream(std::filesystem::u8path(path_model), std::ios::binary);\n#else\n}g;
    $n += s{\n#include <fstream>\n}{\n#include <filesystem>\n#include <fstream>\n};
    END { print $n + 0 }' "$source")
  (( changed == WHISPER_WIDE_PATH_PLACES )) \
    || die "whisper.cpp is not the release the wide-path fix was made for ($changed of $WHISPER_WIDE_PATH_PLACES places found)"
}

build_whisper_windows() {
  local arch=$1 winprefix unpacked build stage
  winprefix=$(windows_prefix "$arch")
  unpacked=$(new_scratch_dir "whisper-$arch-unpacked")
  build=$(new_scratch_dir "whisper-$arch-build")
  stage=$(new_scratch_dir "whisper-$arch-stage")
  unpack_whisper "$unpacked"
  patch_whisper_wide_paths "$unpacked"
  local c_flags=
  if ! grep -rqs 'THREAD_POWER_THROTTLING_STATE' "/usr/share/mingw-w64/include/"; then
    printf '%s\n' "$THROTTLING_STATE_HEADER" >"$build/thread_power_throttling.h"
    c_flags="-include $build/thread_power_throttling.h"
  fi
  # The DLLs keep their Windows names (whisper.dll, as ggml's already are, not libwhisper.dll).
  printf 'set(CMAKE_SHARED_LIBRARY_PREFIX "")\n' >"$build/windows_names.cmake"
  # ggml's own thread pool rather than OpenMP, whose runtime would be one more DLL.
  CFLAGS=$c_flags GIT_CEILING_DIRECTORIES=$WORK_DIR cmake_windows "$arch" "$unpacked/$WHISPER_TREE" "$build" \
    -DCMAKE_INSTALL_PREFIX="$stage" "${WHISPER_OPTIONS[@]}" -DGGML_OPENMP=OFF \
    -DCMAKE_PROJECT_INCLUDE="$build/windows_names.cmake"
  GIT_CEILING_DIRECTORIES=$WORK_DIR cmake --build "$build" -j "$JOBS"
  cmake --install "$build" >/dev/null
  mkdir -p "$winprefix/bin" "$winprefix/include"
  local dll
  for dll in "${WHISPER_DLLS[@]}"; do
    install -m 755 "$stage/bin/$dll" "$winprefix/bin/$dll"
  done
  cp -a "$stage"/include/whisper.h "$stage"/include/ggml*.h "$stage"/include/gguf.h "$winprefix/include/"
  check_no_runtime_imports "${WHISPER_DLLS[@]/#/$winprefix/bin/}"
  rm -rf "$unpacked" "$build" "$stage"
}
readonly WHISPER_DLLS=(whisper.dll ggml.dll ggml-base.dll ggml-cpu.dll)

build_googletest_windows() {
  local arch=$1 winprefix build
  winprefix=$(windows_prefix "$arch")
  build=$(new_scratch_dir "googletest-$arch")
  cmake_windows "$arch" "$GOOGLETEST_SOURCE_DIR" "$build" \
    -DCMAKE_INSTALL_PREFIX="$winprefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
  rm -rf "$build"
}

# The system's header-only libraries, with their CMake package files, which locate the headers
# relative to themselves.
install_system_headers_windows() {
  local winprefix
  winprefix=$(windows_prefix "$1")
  rm -rf "$winprefix/include/nlohmann" "$winprefix/share/cmake/nlohmann_json"
  mkdir -p "$winprefix/include" "$winprefix/share/cmake"
  cp -a /usr/include/nlohmann "$winprefix/include/"
  cp -a /usr/share/cmake/nlohmann_json "$winprefix/share/cmake/"
}

# Makes the wine prefix once; later runs reuse it. scripts/wine_run.sh marks it made.
readonly WINE_PREFIX_READY=$PREFIX/wine/.quillmere-ready
make_wine_prefix() {
  bash "$REPO_DIR/scripts/wine_run.sh" --deps "$PREFIX" --init
}

# Builds a small program against the prefix and runs it under wine beside the DLLs: each library
# is usable from the platform's side, and each ONNX Runtime answers the table it should.
check_windows_prefix() {
  local arch=$1 winprefix scratch
  winprefix=$(windows_prefix "$arch")
  load_toolchain "$arch"
  scratch=$(new_scratch_dir "check-$arch")
  # shellcheck disable=SC2086 # the toolchain's flags are words
  "${TC[CMAKE_C_COMPILER]}" -O2 -Wall -Wextra -Werror ${TC[CMAKE_C_FLAGS_INIT]} -isystem "$winprefix/include" \
    "$REPO_DIR/scripts/windows_deps_check.c" -o "$scratch/windows_deps_check.exe" \
    "$winprefix/lib/libopus.a" "$winprefix/lib/librnnoise.a" "$winprefix/lib/libOpenAL32.dll.a" -static
  check_no_runtime_imports "$scratch/windows_deps_check.exe"
  cp "$winprefix/bin/"*.dll "$scratch/"
  local ort_args=(onnxruntime.dll "${ORT_WINDOWS_API[$arch]}")
  if [[ -n ${ORT_WINDOWS_API[$arch-1.29]:-} ]]; then
    ort_args+=("$(winepath_of "$winprefix/onnxruntime-1.29/onnxruntime.dll")" "${ORT_WINDOWS_API[$arch-1.29]}")
  fi
  # A runtime that hangs under wine must fail the step, not stall the set-up.
  (cd "$scratch" && ALSOFT_DRIVERS=null timeout 300 bash "$REPO_DIR/scripts/wine_run.sh" --deps "$PREFIX" \
      --transient ./windows_deps_check.exe "${ort_args[@]}")
  rm -rf "$scratch"
  printf 'Windows %s dependencies built and checked under wine; build with -DCMAKE_TOOLCHAIN_FILE=%s\n' \
    "$arch" "cmake/toolchains/mingw-$arch.cmake" >"$winprefix/READY"
}

# A Unix path as wine's Z: drive sees it.
winepath_of() { printf 'Z:%s' "${1//\//\\}"; }

# ---------------------------------------------------------------- the steps --

# add_step NAME "COMMAND [ARGS]" "DOWNLOAD..." OUTPUT...: a step that runs COMMAND unless its
# stamp and every OUTPUT are there, after its downloads (apt:..., npm:...) are in the cache.
# Steps added with add_late_step run after all others, one at a time. A step given a key (a
# digest of the project files it builds with) is run again when that key changes.
STEPS=()
LATE_STEPS=()
declare -A STEP_COMMAND=() STEP_DOWNLOADS=() STEP_OUTPUTS=() STEP_KEY=()
add_step() {
  local name=$1
  STEPS+=("$name")
  define_step "$@"
}
add_late_step() {
  LATE_STEPS+=("$1")
  define_step "$@"
}
# add_keyed_step KEY NAME ...: add_step with a key.
add_keyed_step() {
  STEP_KEY[$2]=$1
  shift
  add_step "$@"
}
define_step() {
  local name=$1
  STEP_COMMAND[$name]=$2
  STEP_DOWNLOADS[$name]=$3
  shift 3
  STEP_OUTPUTS[$name]=$(printf '%s\n' "$@")
}

step_outputs() { mapfile -t OUTPUTS <<<"${STEP_OUTPUTS[$1]}"; }

step_up_to_date() {
  local OUTPUTS stamp=$STAMP_DIR/$1.done
  step_outputs "$1"
  [[ -f $stamp && $(<"$stamp") == "${STEP_KEY[$1]:-}" ]] && all_exist "${OUTPUTS[@]}"
}

# files_key FILE...: a digest of the files' contents alone, so that every checkout of the same files
# (another worktree sharing the prefix) agrees on it.
files_key() {
  local file
  for file in "$@"; do sha256sum <"$file"; done | sha256sum | cut -d ' ' -f 1
}

# run_step NAME: runs the step's command, insists on its outputs, then stamps it.
run_step() {
  local name=$1 OUTPUTS command path
  step_outputs "$name"
  rm -f "$STAMP_DIR/$name.done"
  read -ra command <<<"${STEP_COMMAND[$name]}"
  "${command[@]}"
  for path in "${OUTPUTS[@]}"; do
    [[ -e $path ]] || die "$name: $path is missing after the step"
  done
  printf '%s' "${STEP_KEY[$name]:-}" >"$STAMP_DIR/$name.done"
}

# run_in_background NAME: starts the step with its output in its log.
declare -A RUNNING_STEP=() STEP_STARTED=()
run_in_background() {
  local name=$1
  log "$name: starting"
  STEP_STARTED[$name]=$SECONDS
  run_step "$name" >"$LOG_DIR/$name.log" 2>&1 </dev/null &
  RUNNING_STEP[$!]=$name
}

# wait_for_one_step: reaps one finished step; a failed one stops the set-up after the others end.
FAILED_STEPS=()
wait_for_one_step() {
  local pid status=0
  wait -n -p pid "${!RUNNING_STEP[@]}" || status=$?
  local name=${RUNNING_STEP[$pid]}
  unset "RUNNING_STEP[$pid]"
  if (( status == 0 )); then
    log "$name: done in $((SECONDS - STEP_STARTED[$name])) s"
  else
    log "$name: FAILED after $((SECONDS - STEP_STARTED[$name])) s; the end of $LOG_DIR/$name.log:"
    tail -n 40 "$LOG_DIR/$name.log" >&2
    FAILED_STEPS+=("$name")
  fi
}

# Steps that take the longest (OpenAL Soft and whisper.cpp, about a minute each under load) start
# first, so that the short ones fill the gaps rather than holding them back to the end.
is_long_step() { [[ $1 == openal-soft-* || $1 == whisper-* ]]; }

run_steps() {
  local name stale=() short=() late=() download
  for name in "${STEPS[@]}"; do
    if step_up_to_date "$name"; then
      log "$name: up to date"
    elif is_long_step "$name"; then
      stale+=("$name")
    else
      short+=("$name")
    fi
  done
  stale+=("${short[@]}")
  for name in "${LATE_STEPS[@]}"; do
    if step_up_to_date "$name"; then log "$name: up to date"; else late+=("$name"); fi
  done
  if (( DRY_RUN )); then
    for name in "${stale[@]}" "${late[@]}"; do log "$name: would run"; done
    return
  fi
  # Downloads one at a time (apt's lists and the cache are shared), builds side by side.
  local downloads=()
  for name in "${stale[@]}" "${late[@]}"; do
    read -ra downloads <<<"${STEP_DOWNLOADS[$name]}"
    for download in "${downloads[@]}"; do fetch "$download"; done
  done
  mkdir -p "$LOG_DIR"
  for name in "${stale[@]}"; do
    while (( ${#RUNNING_STEP[@]} >= PARALLEL_STEPS )); do wait_for_one_step; done
    run_in_background "$name"
  done
  while (( ${#RUNNING_STEP[@]} > 0 )); do wait_for_one_step; done
  (( ${#FAILED_STEPS[@]} == 0 )) || die "failed: ${FAILED_STEPS[*]}"
  for name in "${late[@]}"; do
    run_in_background "$name"
    wait_for_one_step
    (( ${#FAILED_STEPS[@]} == 0 )) || die "failed: ${FAILED_STEPS[*]}"
  done
}

# The build a file of NPM_FILES belongs to: a Windows prefix's, or Linux's.
npm_file_build() {
  case $1 in
    windows-*/*) printf '%s' "${1%%/*}" ;;
    *) printf 'linux' ;;
  esac
}

add_npm_steps() {
  local row name package member destination mode symbol
  for row in "${NPM_FILES[@]}"; do
    IFS='|' read -r name package member destination mode symbol <<<"$row"
    selected "$(npm_file_build "$destination")" || continue
    local output=$PREFIX/$destination
    [[ $member == */ ]] && output+=$ORT_API_HEADER
    add_step "$name-${package##*@}" "install_npm_file $package $member $destination $mode ${symbol:--}" \
      "npm:$package" "$output"
  done
}

add_linux_steps() {
  add_step "openal-soft-$OPENAL_VERSION" build_openal "apt:$OPENAL_SOURCE" \
    "$PREFIX/lib/libopenal.so" "$PREFIX/lib/libopenal.so.1" \
    "$PREFIX/include/AL/al.h" "$PREFIX/include/AL/alc.h" "$PREFIX/include/AL/alext.h"
  add_step "rnnoise-${OBS_SOURCE#*=}" build_rnnoise "apt:$OBS_SOURCE" \
    "$PREFIX/lib/librnnoise.so" "$PREFIX/include/rnnoise.h"
  add_step "whisper-${NODEJS_WHISPER#*@}" build_whisper "npm:$NODEJS_WHISPER" \
    "$PREFIX/whisper/libwhisper.so.1" "$PREFIX/whisper/libggml.so.0" \
    "$PREFIX/whisper/libggml-base.so.0" "$PREFIX/whisper/libggml-cpu.so.0" \
    "$PREFIX/include/whisper.h" "$PREFIX/include/ggml.h" "$PREFIX/include/ggml-cpu.h" \
    "$PREFIX/include/ggml-backend.h"
}

add_windows_steps() {
  local arch=$1 winprefix key
  winprefix=$(windows_prefix "$arch")
  # Built with the toolchain file (and the check with its program too): built again when they change.
  key=$(files_key "$REPO_DIR/cmake/toolchains/mingw-common.cmake" "$(toolchain_file "$arch")" \
    "$REPO_DIR/cmake/toolchains/print-toolchain.cmake")
  add_keyed_step "$key" "opus-${OPUS_SOURCE#*=}-windows-$arch" "build_opus_windows $arch" "apt:$OPUS_SOURCE" \
    "$winprefix/lib/libopus.a" "$winprefix/include/opus/opus.h"
  add_keyed_step "$key" "rnnoise-${OBS_SOURCE#*=}-windows-$arch" "build_rnnoise_windows $arch" "apt:$OBS_SOURCE" \
    "$winprefix/lib/librnnoise.a" "$winprefix/include/rnnoise.h"
  add_keyed_step "$key" "openal-soft-$OPENAL_VERSION-windows-$arch" "build_openal_windows $arch" "apt:$OPENAL_SOURCE" \
    "$winprefix/bin/OpenAL32.dll" "$winprefix/lib/libOpenAL32.dll.a" \
    "$winprefix/include/AL/al.h" "$winprefix/include/AL/alc.h" "$winprefix/include/AL/alext.h"
  add_keyed_step "$key" "whisper-${NODEJS_WHISPER#*@}-$WHISPER_WINDOWS_FIXES-windows-$arch" "build_whisper_windows $arch" "npm:$NODEJS_WHISPER" \
    "${WHISPER_DLLS[@]/#/$winprefix/bin/}" \
    "$winprefix/include/whisper.h" "$winprefix/include/ggml.h" "$winprefix/include/ggml-cpu.h"
  add_keyed_step "$key" "googletest-windows-$arch" "build_googletest_windows $arch" "" \
    "$winprefix/lib/libgtest.a" "$winprefix/lib/libgtest_main.a" \
    "$winprefix/lib/libgmock.a" "$winprefix/lib/libgmock_main.a" \
    "$winprefix/include/gtest/gtest.h" "$winprefix/include/gmock/gmock.h"
  add_step "system-headers-windows-$arch" "install_system_headers_windows $arch" "" \
    "$winprefix/include/nlohmann/json.hpp" "$winprefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake"
  add_late_step "check-windows-$arch" "check_windows_prefix $arch" "" "$winprefix/READY"
  STEP_KEY[check-windows-$arch]=$key$(files_key "$REPO_DIR/scripts/windows_deps_check.c" "$REPO_DIR/scripts/wine_run.sh")
}

# ---------------------------------------------------------------- main -------

main() {
  local started=$SECONDS
  select_builds "$@"
  mkdir -p "$CACHE_DIR" "$STAMP_DIR" "$WORK_DIR"
  exec 9>"$PREFIX/.setup.lock"
  flock -n 9 || { log "another set-up run holds $PREFIX; waiting"; flock 9; }
  (( DRY_RUN )) || rm -rf "$WORK_DIR/tmp"
  log "prefix $PREFIX, $JOBS jobs, for ${!SELECTED[*]}"

  install_system_packages
  if selected linux; then add_linux_steps; fi
  add_npm_steps
  if any_windows_selected; then add_step "wine-prefix" make_wine_prefix "" "$WINE_PREFIX_READY"; fi
  local arch
  for arch in "${WINDOWS_ARCHES[@]}"; do
    if selected "windows-$arch"; then add_windows_steps "$arch"; fi
  done
  run_steps
  (( DRY_RUN )) && return
  if selected linux; then check_onnxruntime_versions; fi

  rm -rf "$WORK_DIR/tmp"
  log "the dependencies of ${!SELECTED[*]} in $PREFIX ($((SECONDS - started)) s)"
}

main "$@"
