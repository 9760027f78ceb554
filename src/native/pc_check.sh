# The computer check: a read-only report on this machine for one topic. Run by /bin/sh -c with the
# topic put into the first command line. POSIX sh only; every tool that may be missing is looked
# up with `command -v` first. VESKAI_PING_HOST names the host the network section pings.
topic='__TOPIC__'
on() {
  [ "$topic" = all ] && return 0
  for w in "$@"; do [ "$topic" = "$w" ] && return 0; done
  return 1
}
has() { command -v "$1" >/dev/null 2>&1; }
missing() { echo "($1 is not available)"; }

if on overview system; then
  echo "== System =="
  if [ -r /etc/os-release ]; then (. /etc/os-release && echo "${PRETTY_NAME:-$NAME}"); fi
  if has uname; then uname -srm; else missing uname; fi
  if has lscpu; then
    lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1
  else
    sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo 2>/dev/null | head -n 1
  fi
  if has uptime; then uptime; else missing uptime; fi
  has lspci && lspci 2>/dev/null | grep -Ei 'vga|3d|display'
  for b in /sys/class/power_supply/BAT*; do
    [ -r "$b/capacity" ] && echo "Battery: $(cat "$b/capacity" 2>/dev/null)% $(cat "$b/status" 2>/dev/null)"
  done 2>/dev/null
fi

if on overview memory; then
  echo
  echo "== Memory =="
  bytes=
  blocks=/sys/devices/system/memory
  if [ -r "$blocks/block_size_bytes" ]; then
    size=$(cat "$blocks/block_size_bytes" 2>/dev/null)
    count=$(cat "$blocks"/memory*/state 2>/dev/null | grep -c '^online$')
    [ -n "$size" ] && [ "${count:-0}" -gt 0 ] && bytes=$((0x$size * count))
  fi
  if [ -z "$bytes" ]; then
    kb=$(sed -n 's/^MemTotal:[[:space:]]*\([0-9]*\).*/\1/p' /proc/meminfo 2>/dev/null)
    bytes=$((${kb:-0} * 1024))
  fi
  echo "Installed: $((bytes / 1073741824)) GB"
  [ -r /proc/pressure/memory ] && sed -n 's/^some /Pressure: /p' /proc/pressure/memory 2>/dev/null
  if has free; then free -h; else head -n 12 /proc/meminfo; fi
  has swapon && swapon --show 2>/dev/null
  echo "Biggest programs (MB):"
  if has ps; then
    ps -e -o rss=,comm= | awk '
      $1 > 0 { kb = $1; $1 = ""; sub(/^ +/, ""); name = $0; sub(/.*\//, "", name); total[name] += kb }
      END { for (name in total) printf "%8.0f  %s\n", total[name] / 1024, name }' | sort -rn | head -n 20
  else
    missing ps
  fi
fi

if on overview cpu; then
  echo
  echo "== CPU =="
  [ -r /proc/loadavg ] && echo "Load (1, 5, 15 min): $(cut -d ' ' -f 1-3 /proc/loadavg)"
  has nproc && echo "Processors: $(nproc)"
  if has top; then
    # Two samples; the ten busiest processes of the second, without the person's top settings.
    HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent top -b -n 2 -d 0.5 -o %CPU -w 512 2>&1 | awk '
      /^top -/ { n++; next }
      n < 2 { next }
      /^%Cpu/ { print; next }
      /^ *PID/ { head = 1; printf "%-28s %6s\n", "COMMAND", "%CPU"; next }
      head && shown < 10 && NF >= 12 {
        cmd = $12; for (i = 13; i <= NF; i++) cmd = cmd " " $i
        printf "%-28s %6s\n", cmd, $9; shown++
      }'
  elif has ps; then
    ps -e -o pcpu=,comm= --sort=-pcpu | head -n 10
  else
    missing top
  fi
fi

if on overview disk; then
  echo
  echo "== Disks =="
  if has df; then
    df -h -x tmpfs -x devtmpfs -x squashfs -x efivarfs 2>/dev/null
  else
    missing df
  fi
fi

if on startup; then
  echo
  echo "== Login items and agents =="
  ls "${XDG_CONFIG_HOME:-$HOME/.config}/autostart" /etc/xdg/autostart 2>/dev/null
  if has systemctl; then
    echo "User services:"
    systemctl --user list-unit-files --state=enabled --no-pager --no-legend 2>/dev/null
    echo "System services:"
    systemctl list-unit-files --state=enabled --no-pager --no-legend 2>/dev/null
  fi
fi

if on events; then
  echo
  echo "== Recent crashes =="
  has coredumpctl && coredumpctl list --no-pager --reverse 2>/dev/null | head -n 20
  ls -t /var/crash /var/lib/systemd/coredump 2>/dev/null | head -n 20
fi

if on network; then
  echo
  echo "== Network =="
  if has ip; then
    ip -4 -o addr show 2>/dev/null | awk '{ print $2 ": " $4 }'
  elif has ifconfig; then
    ifconfig 2>/dev/null | grep -E '^[a-z]|inet ' | grep -B1 'inet '
  fi
  if has resolvectl && resolvectl dns >/dev/null 2>&1; then
    resolvectl dns 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9a-fA-F.:]+$' | sort -u | head -n 4 | sed 's/^/nameserver /'
  else
    grep '^nameserver' /etc/resolv.conf 2>/dev/null | sort -u | head -n 4
  fi
  host=${VESKAI_PING_HOST:-1.1.1.1}
  if has ping; then
    ping -c 3 -W 2 "$host" 2>&1 | tail -n 1
  else
    missing ping
  fi
fi
