# Installs what is missing, quickly skipping what is present. Sourced by the
# scripts beside it; PYTHON names the interpreter (python3 by default).

PYTHON=${PYTHON:-python3}
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# ensure_apt PACKAGE...: Debian packages, through apt-get.
ensure_apt() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "installing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# ensure_pip REQUIREMENT...: Python packages, through pip; "name" or "name==version".
# cmake and ninja count as present when the commands are on PATH.
ensure_pip() {
  local missing
  missing=$("$PYTHON" - "$@" <<'PY'
import importlib.metadata as metadata
import shutil
import sys

for requirement in sys.argv[1:]:
    name, _, version = requirement.partition("==")
    if name in ("cmake", "ninja") and shutil.which(name):
        continue
    try:
        present = metadata.version(name)
    except metadata.PackageNotFoundError:
        present = None
    # A local build tag ("2.13.0+cpu") still satisfies its version.
    if present is None or (version and present.split("+")[0] != version):
        print(requirement)
PY
)
  [[ -z $missing ]] && return 0
  echo "installing Python packages: " $missing
  # shellcheck disable=SC2086
  "$PYTHON" -m pip install -q $missing
}
