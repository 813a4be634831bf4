#!/usr/bin/env bash
# Installs the PAM service "kelvarin" (the password vault's login check) as
# /etc/pam.d/kelvarin; needs root, asks sudo otherwise, and says so first.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source="$here/../platform/os/identity/pam.d/kelvarin"
# Quiet when the service is already in place.
cmp -s "$source" /etc/pam.d/kelvarin 2>/dev/null && exit 0
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "Installing the PAM service /etc/pam.d/kelvarin${sudo:+ with sudo}: the password vault asks for your" \
     "login password through it before it shows a password."
$sudo install -m 0644 "$source" /etc/pam.d/kelvarin
