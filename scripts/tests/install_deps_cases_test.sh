#!/usr/bin/env bash
# install-deps.sh on a stand-in machine, one case per run (the argument):
#   sets      ./run.sh's set leaves the test peers out, --tests adds them
#   announce  every sudo comes after a line that says what it installs and why
#   upgrade   a Chromium older than packages.txt asks is upgraded with its family
#   services  services of the new packages are disabled and stopped where
#             systemd runs; packages that were there are left alone
#   container where systemd does not run, init scripts are disabled and stopped
# sudo, id, dpkg, dpkg-query, apt-get, systemctl, update-rc.d and service are
# stand-ins over a small package database in a temp folder: nothing real is
# installed, started or stopped.
set -euo pipefail
case_name=${1:?which case}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log="$stubs/log"      # every stand-in's call and the script's output, in order
db="$stubs/installed" # name<TAB>version<TAB>source
repo="$stubs/repo"    # what apt offers: name<TAB>version<TAB>source<TAB>files
: >"$log"
: >"$db"

# The machine: chromium 150 with its family and an nginx that was already
# there; apt offers 156 and the rest of packages.txt.
printf '%s\t%s\t%s\n' chromium 150.0.7871.100-1 chromium chromium-common 150.0.7871.100-1 chromium \
  nginx 1.22.1-9 nginx >"$db"
{
  while read -r name _; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    files=""
    case "$name" in
      nginx) files="/lib/systemd/system/nginx.service /etc/init.d/nginx" ;;
      unbound) files="/lib/systemd/system/unbound.service /lib/systemd/system/unbound-resolvconf.service /etc/init.d/unbound" ;;
      cups-daemon) files="/lib/systemd/system/cups.service /lib/systemd/system/cups.socket /lib/systemd/system/cups.path /etc/init.d/cups" ;;
      clamav-daemon) files="/lib/systemd/system/clamav-daemon.service /lib/systemd/system/clamav-daemon.socket" ;;
      xvfb) files="/usr/bin/Xvfb" ;;
    esac
    version=1.0
    source=$name
    [[ "$name" == chromium* ]] && version=156.0.8078.149-1~deb12u1 source=chromium
    printf '%s\t%s\t%s\t%s\n' "$name" "$version" "$source" "$files"
  done <"$top/scripts/packages.txt"
  printf '%s\t%s\t%s\t%s\n' chromium-common 156.0.8078.149-1~deb12u1 chromium "" \
    clamav-freshclam 1.0 clamav "/lib/systemd/system/clamav-freshclam.service /lib/systemd/system/getty@.service"
} | sort -u -k1,1 >"$repo"

cat >"$stubs/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat >"$stubs/sudo" <<STUB
#!/bin/sh
echo "sudo \$*" >>"$log"
exec env -i PATH="$stubs:/usr/bin:/bin" "\$@"
STUB
cat >"$stubs/dpkg-query" <<STUB
#!/usr/bin/env python3
import sys
fmt = next(a[3:] for a in sys.argv if a.startswith("-f="))
names = [a for a in sys.argv[1:] if not a.startswith("-")]
rows = {l.split("\t")[0]: l.rstrip("\n").split("\t") for l in open("$db") if l.strip()}
missing = False
for name in names or sorted(rows):
    if name not in rows:
        missing = True
        continue
    _, version, source = rows[name]
    out = fmt
    for k, v in (("\${Package}", name), ("\${Status}", "install ok installed"), ("\${Version}", version),
                 ("\${db:Status-Abbrev}", "ii "), ("\${source:Package}", source)):
        out = out.replace(k, v)
    sys.stdout.write(out.replace("\\\\t", "\t").replace("\\\\n", "\n"))
sys.exit(1 if missing else 0)
STUB
cat >"$stubs/dpkg" <<STUB
#!/bin/sh
if [ "\$1" = -L ]; then
  awk -F '\t' -v p="\$2" '\$1 == p { n = split(\$4, f, " "); for (i = 1; i <= n; i++) print f[i] }' "$repo"
  exit 0
fi
exec /usr/bin/dpkg "\$@"
STUB
cat >"$stubs/apt-get" <<STUB
#!/usr/bin/env bash
echo "apt-get \$*" >>"$log"
names=() upgrade=0 uris=0
for a in "\$@"; do
  case "\$a" in
    --only-upgrade) upgrade=1 ;;
    --print-uris) uris=1 ;;
    -*|install|update) ;;
    *) names+=("\$a") ;;
  esac
done
for n in "\${names[@]}"; do
  row=\$(awk -F '\t' -v p="\$n" '\$1 == p' "$repo")
  [[ -n "\$row" ]] || { echo "E: Unable to locate package \$n" >&2; exit 100; }
  if ((uris)); then echo "'http://deb/\$n.deb' \$n.deb 2500000 SHA256:0"; continue; fi
  ((upgrade)) && ! grep -q "^\$n	" "$db" && continue
  grep -v "^\$n	" "$db" >"$db.new" || true
  printf '%s\n' "\$row" | cut -f1-3 >>"$db.new"
  mv "$db.new" "$db"
  # The dependencies come along.
  [[ "\$n" == clamav ]] && ! grep -q "^clamav-freshclam	" "$db" && awk -F '\t' '\$1 == "clamav-freshclam"' "$repo" | cut -f1-3 >>"$db"
done
exit 0
STUB
for tool in systemctl update-rc.d service; do
  cat >"$stubs/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >>"$log"
[ "\$1" = is-system-running ] && echo "\${KELVARIN_STUB_SYSTEMD:-offline}"
exit 0
STUB
done
chmod +x "$stubs"/*

run() { PATH="$stubs:/usr/bin:/bin" "$top/scripts/install-deps.sh" "$@" >>"$log" 2>&1; }
installed() { grep -q "^$1	" "$db"; }
fail=0
no() { echo "FAIL: $*"; fail=1; }

case "$case_name" in
  sets)
    run
    installed xvfb || no "./run.sh's set lacks xvfb, which the browser needs"
    installed chromium-sandbox || no "./run.sh's set lacks chromium-sandbox"
    for peer in unbound cups-daemon clamav-daemon clamdscan xdotool libpam-wrapper; do
      installed "$peer" && no "./run.sh's set installs the test peer $peer"
    done
    run --tests
    for peer in unbound cups-daemon clamav-daemon clamdscan xdotool libpam-wrapper; do
      installed "$peer" || no "--tests does not install $peer"
    done
    # Everything is there now: a third run is silent and installs nothing.
    before=$(wc -l <"$log")
    run --tests
    [[ $(wc -l <"$log") -eq $before ]] || no "a run with nothing to do said or ran: $(tail -n +$((before + 1)) "$log")"
    ;;
  announce)
    run --tests
    first_sudo=$(grep -n '^sudo ' "$log" | head -n 1 | cut -d: -f1)
    [[ -n "$first_sudo" ]] || no "sudo was never used"
    head -n "$((first_sudo - 1))" "$log" | grep -q 'Debian packages that are not installed, to build, run and test' ||
      no "no line says what is installed and why before the first sudo"
    head -n "$((first_sudo - 1))" "$log" | grep -q 'libpam-wrapper' || no "the announced list lacks libpam-wrapper"
    head -n "$((first_sudo - 1))" "$log" | grep -q 'sudo apt-get' || no "the line before sudo does not say sudo is used"
    grep -q '^apt-get downloads about [0-9]* MB\.$' "$log" || no "the download size is not said"
    # Each sudo goes through the non-interactive front end.
    while read -r line; do
      [[ "$line" == "sudo env DEBIAN_FRONTEND=noninteractive "* ]] || no "sudo without the front end: $line"
    done < <(grep '^sudo ' "$log")
    ;;
  upgrade)
    run
    grep -q 'chromium 150.0.7871.100-1 is older than 156.0.8078.149' "$log" || no "the old Chromium is not named"
    grep -q '^apt-get install .*--only-upgrade chromium chromium-common' "$log" ||
      no "chromium is not upgraded together with chromium-common: $(grep '^apt-get' "$log")"
    [[ $(awk -F '\t' '$1 == "chromium" {print $2}' "$db") == 156.* ]] || no "chromium is still old"
    grep -q 'Warning' "$log" && no "a warning though the upgrade worked: $(grep -A1 Warning "$log")"
    ;;
  services)
    KELVARIN_STUB_SYSTEMD=running run --tests
    for unit in unbound.service cups.socket cups.path clamav-daemon.service clamav-freshclam.service; do
      grep -q "^systemctl disable .*\b$unit\b" "$log" || no "$unit is not disabled"
      grep -q "^systemctl stop .*\b$unit\b" "$log" || no "$unit is not stopped"
    done
    grep -q 'getty@' "$log" && no "a template unit was touched"
    grep -q '^systemctl .*nginx' "$log" && no "the nginx that was already installed was touched"
    grep -q '^update-rc.d unbound disable' "$log" || no "unbound's init script is not disabled"
    grep -q '^service ' "$log" && no "init scripts were stopped by hand though systemd runs"
    line=$(grep -n 'Disabling and stopping the system services' "$log" | cut -d: -f1)
    first=$(grep -n '^systemctl disable' "$log" | head -n 1 | cut -d: -f1)
    [[ -n "$line" && "$line" -lt "$first" ]] || no "the services are disabled before a line says so"
    ;;
  container)
    KELVARIN_STUB_SYSTEMD=offline run --tests
    grep -q '^systemctl disable .*\bcups.socket\b' "$log" || no "cups.socket is not disabled"
    grep -q '^systemctl stop' "$log" && no "systemctl stop though systemd does not run"
    for script in unbound cups; do
      grep -q "^update-rc.d $script disable" "$log" || no "$script's init script is not disabled"
      grep -q "^service $script stop" "$log" || no "$script is not stopped"
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit "$fail"
