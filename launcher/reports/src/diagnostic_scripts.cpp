// The two scripts a problem report runs, as constant texts. They read only what any user may
// read, print one section or line after another, and carry on past every failing command.
// The programs they call are optional on the player's machine: each missing one gives its
// section's fallback line.
#include "tarvo/launcher/reports/diagnostics.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kSystemQuery = R"SH(# Tarvo Launcher system summary for a problem report: the operating system, memory,
# processors, display controllers and disks, one line each. It runs only when the player makes
# a report, only reads, and needs no administrator rights.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
LC_ALL=C
export LC_ALL

os_release=/etc/os-release
[ -r "$os_release" ] || os_release=/usr/lib/os-release
os_value() {
  sed -n "s/^$1=//p" "$os_release" 2>/dev/null | head -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/"
}
name=$(os_value NAME)
[ -n "$name" ] || name=$(uname -s 2>/dev/null)
[ -n "$name" ] || name=Linux
version=$(os_value VERSION_ID)
[ -n "$version" ] || version=$(os_value BUILD_ID)
[ -n "$version" ] || version=unknown
build=$(uname -r 2>/dev/null)
[ -n "$build" ] || build=unknown
printf 'ProductName: %s\n' "$name"
printf 'ProductVersion: %s\n' "$version"
printf 'BuildVersion: %s\n' "$build"

awk '
  $1 == "MemTotal:" { total = $2; have_total = 1 }
  $1 == "MemAvailable:" { avail = $2; have_avail = 1 }
  END {
    if (have_total && have_avail) printf "Memory: %.1f GB, %.1f GB free\n", total / 1048576, avail / 1048576
    else print "Memory: unreadable"
  }' /proc/meminfo 2>/dev/null || echo "Memory: unreadable"

awk '
  function end_block() {
    if (!in_block) return
    in_block = 0
    if (!(id in seen)) { seen[id] = 1; order[++n] = id; models[id] = model; cores[id] = cpu_cores }
    threads[id]++
  }
  {
    key = $0; sub(/[ \t]*:.*$/, "", key)
    value = $0; if (!sub(/^[^:]*:[ \t]*/, "", value)) value = ""
    sub(/[ \t]+$/, "", value)
  }
  key == "processor" { end_block(); in_block = 1; id = "0"; model = ""; cpu_cores = "" }
  key == "physical id" { id = value }
  key == "model name" { model = value }
  key == "cpu cores" { cpu_cores = value }
  END {
    end_block()
    for (i = 1; i <= n; i++) {
      id = order[i]
      printf "CPU: %s (%s cores)\n", (models[id] != "" ? models[id] : "unknown processor"), (cores[id] != "" ? cores[id] : threads[id])
    }
    if (n == 0) print "CPU: unreadable"
  }
' /proc/cpuinfo 2>/dev/null || echo "CPU: unreadable"

if command -v lspci >/dev/null 2>&1; then
  gpus=$(lspci -mm 2>/dev/null | awk -F '"' '
    $2 == "VGA compatible controller" || $2 == "3D controller" || $2 == "Display controller" {
      printf "GPU: %s %s\n", $4, $6
    }')
  if [ -n "$gpus" ]; then printf '%s\n' "$gpus"; else echo "GPU: none found"; fi
else
  echo "GPU: unreadable"
fi

# Whole file systems that hold real storage, one per device at its first mount point.
mounts=$(awk '
  {
    for (i = 7; i <= NF && $i != "-"; i++) ;
    fstype = $(i + 1)
    if ($4 != "/") next
    if (fstype ~ /^(proc|sysfs|tmpfs|devtmpfs|devpts|overlay|squashfs|cgroup2?|securityfs|pstore|bpf|debugfs|tracefs|configfs|fusectl|mqueue|hugetlbfs|autofs|binfmt_misc|efivarfs|ramfs|nsfs|rpc_pipefs|nfsd|selinuxfs|fuse\..*|devfs|iso9660|udf)$/) next
    if ($3 in seen) next
    seen[$3] = 1
    print $5
  }' /proc/self/mountinfo 2>/dev/null | sed -e 's/\\040/ /g' -e 's/\\011/	/g' -e 's/\\134/\\/g' | LC_ALL=C sort)
if [ -n "$mounts" ]; then
  printf '%s\n' "$mounts" | while IFS= read -r mount_point; do
    sizes=$(stat -f -c '%a %b %S' -- "$mount_point" 2>/dev/null) || continue
    printf '%s\n' "$sizes" | MOUNT_POINT=$mount_point awk '
      { printf "Disk %s %.1f GB free of %.1f GB\n", ENVIRON["MOUNT_POINT"], $1 * $3 / 1073741824, $2 * $3 / 1073741824 }'
  done
else
  echo "Disk: unreadable"
fi
)SH";

constexpr std::string_view kDiagnosticScript = R"SH(# Tarvo Launcher diagnostic survey for a problem report. It looks for the usual reasons a game
# will not open or freezes: crashes, GPU resets, missing video libraries, displays, audio,
# overlay and injector programs, memory and the game drive, and prints what it finds.
# It runs only when the player makes a report, only reads, and needs no administrator rights.
# The game's exe name and folder arrive in TARVO_EXE_NAME and TARVO_INSTALL_DIR and are only
# ever used as quoted values.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
LC_ALL=C
export LC_ALL
exe=${TARVO_EXE_NAME-}
install=${TARVO_INSTALL_DIR-}
tab=$(printf '\t')

section() {
  printf '\n== %s\n' "$1"
}

# The names of the running processes, sorted and distinct.
running_names() {
  cat /proc/[0-9]*/comm 2>/dev/null | sort -u
}

known_program() {
  case $1 in
    rtss|rtsshooksloader*|msiafterburner|nvcontainer|'nvidia share'|'nvidia overlay'|nvsphelper*|discord*|\
steam|steamwebhelper|gameoverlayui|overwolf*|medal*|gamebar*|xboxgamebar*|icue*|razer*|rzsynapse*|lghub*|\
obs32|obs64|wallpaper32|wallpaper64|epicgameslauncher|eosoverlayrenderer*|bandicam*|fraps*|action_x64|\
xsplit*|twitch*|reshade*|signalrgb*|armoury*|msi.centralserver|nahimic*) return 0 ;;
  esac
  return 1
}

gb() {
  awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1048576 }'
}

# 1
section "Crashes of $exe (last 14 days, system journal)"
crashes=$(coredumpctl list --no-pager --no-legend --since=-14d 2>/dev/null)
if [ -z "$crashes" ]; then
  echo "none recorded"
elif [ -z "$exe" ]; then
  echo "none"
else
  mine=$(printf '%s\n' "$crashes" | grep -F -e "$exe" | tail -n 30)
  if [ -n "$mine" ]; then
    printf '%s\n' "$mine" | sed -e 's/^[[:space:]]*//' -e 's/^/crash: /'
  else
    echo "none"
  fi
fi

# 2
section "GPU resets and hangs (last 14 days, kernel journal)"
kernel=$(journalctl -k -q --no-pager --since=-14d -o short-iso 2>/dev/null)
if [ -z "$kernel" ]; then
  echo "none recorded"
else
  resets=$(printf '%s\n' "$kernel" | grep -i -E 'gpu (hang|reset)|ring [^ ]* timeout|amdgpu.*(reset|timeout|fault)|i915.*(hang|reset)|nvrm: xid|nouveau.*(fault|timeout)|drm.*(reset|hang)' | tail -n 20)
  if [ -n "$resets" ]; then printf '%s\n' "$resets"; else echo "none"; fi
fi

# 3
section "Distribution and video playback (the splash video and cutscenes use GStreamer or FFmpeg)"
os_release=/etc/os-release
[ -r "$os_release" ] || os_release=/usr/lib/os-release
distribution=$(sed -n 's/^PRETTY_NAME=//p' "$os_release" 2>/dev/null | head -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/")
printf 'Distribution: %s\n' "${distribution:-unknown}"
printf 'Kernel: %s\n' "$(uname -srm 2>/dev/null || echo unknown)"
libraries=$(ldconfig -p 2>/dev/null)
for lib in libgstreamer-1.0 libgstvideo-1.0 libavcodec libavformat; do
  found=$(printf '%s\n' "$libraries" | awk -v n="$lib.so" 'index($1, n) == 1 { print $1; exit }')
  printf '%s: %s\n' "$lib" "${found:-MISSING}"
done

# 4
section "Displays"
screens=$(xrandr --current 2>/dev/null | awk '
  $2 == "connected" {
    primary = ($3 == "primary") ? " (primary)" : ""
    geometry = (primary != "") ? $4 : $3
    if (split(geometry, g, /[x+]/) >= 2 && g[1] ~ /^[0-9]+$/) printf "%s: %sx%s%s\n", $1, g[1], g[2], primary
  }')
if [ -n "$screens" ]; then printf '%s\n' "$screens"; else echo "screens: unreadable"; fi
if [ -n "${WAYLAND_DISPLAY-}" ] || [ "${XDG_SESSION_TYPE-}" = wayland ]; then
  echo "Display server: Wayland"
elif [ -n "${DISPLAY-}" ] || [ "${XDG_SESSION_TYPE-}" = x11 ]; then
  echo "Display server: X11"
else
  echo "Display server: none found"
fi

# 5
section "Audio (videos play their sound through the sound server)"
cards=$(sed -n 's/^ *[0-9][0-9]* \[[^]]*\]: //p' /proc/asound/cards 2>/dev/null)
if [ -n "$cards" ]; then
  printf '%s\n' "$cards" | sed 's/^/Sound device: /'
else
  echo "Sound device: none found"
fi
audio=$(pactl info 2>/dev/null | awk -F ': ' '
  $1 == "Server Name" { print "Sound server: " $2 }
  $1 == "Default Sink" { print "Endpoint: " $2 " (default output)" }
  $1 == "Default Source" { print "Endpoint: " $2 " (default input)" }')
if [ -n "$audio" ]; then printf '%s\n' "$audio"; else echo "Endpoints: unreadable"; fi

# 6
section "Overlay, capture and injector programs running now"
found=0
running=$(running_names | awk '{ print tolower($0) "\t" $0 }')
if [ -n "$running" ]; then
  while IFS="$tab" read -r lower name; do
    if known_program "$lower"; then
      printf 'running: %s\n' "$name"
      found=1
    fi
  done <<EOF_NAMES
$running
EOF_NAMES
fi
[ "$found" = 1 ] || echo "none of the known ones"
if [ -n "$install" ] && [ -d "$install" ]; then
  for d in dxgi.dll d3d11.dll d3d12.dll dinput8.dll opengl32.dll ReShade.ini ReShade64.dll; do
    if [ -e "$install/$d" ]; then printf 'In the game folder: %s (a mod or injector?)\n' "$d"; fi
  done
fi

# 7
section "Epic Online Services overlay (it injects into games)"
echo "not available on this system"

# 8
section "Antivirus"
echo "not available on this system"

# 9
section "Memory and swap"
mem_total=$(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo 2>/dev/null)
if [ -n "$mem_total" ]; then printf 'RAM: %s GB\n' "$(gb "$mem_total")"; else echo "RAM: unreadable"; fi
swaps=$(awk 'NR > 1 { printf "Swap %s: %d MB, %d MB in use\n", $1, $3 / 1024, $4 / 1024 }' /proc/swaps 2>/dev/null)
if [ -n "$swaps" ]; then
  printf '%s\n' "$swaps"
else
  echo "Swap: NONE (the game can run out of memory and hang)"
fi
committed=$(awk '
  $1 == "Committed_AS:" { used = $2; have_used = 1 }
  $1 == "CommitLimit:" { limit = $2; have_limit = 1 }
  END { if (have_used && have_limit) printf "Committed memory: %.1f GB of %.1f GB\n", used / 1048576, limit / 1048576 }' /proc/meminfo 2>/dev/null)
if [ -n "$committed" ]; then printf '%s\n' "$committed"; else echo "Committed memory: unreadable"; fi

# 10
section "Game drive"
if [ -n "$install" ]; then
  drive=$(df -P -T -k -- "$install" 2>/dev/null | awk 'NR == 2 {
    mount = $7; for (i = 8; i <= NF; i++) mount = mount " " $i
    printf "Drive %s: %s, %s\n", mount, $1, $2
    printf "Free on %s: %.1f GB\n", mount, $5 / 1048576
  }')
  if [ -n "$drive" ]; then printf '%s\n' "$drive"; else echo "Drive: details unreadable"; fi
fi

# 11
section "Game display settings (PlayerPrefs, display values only)"
echo "not available on this system"

# 12
section "All running programs (names only)"
running_names | awk '{ printf "%s%s", (NR > 1 ? ", " : ""), $0 } END { printf "\n" }'
)SH";

}  // namespace

std::string_view system_query_script() { return kSystemQuery; }
std::string_view diagnostic_script() { return kDiagnosticScript; }

}  // namespace tarvo::launcher
