#!/usr/bin/env bash
# Installs the PAM service "kelvarin" (the password vault's login check) as
# /etc/pam.d/kelvarin; needs root, asks sudo otherwise.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo install -m 0644 "$here/../platform/os/identity/pam.d/kelvarin" /etc/pam.d/kelvarin
