#!/usr/bin/env bash
# Builds the wine test pieces with mingw-w64: the simulated machine's driver (ulpmcsim.sys) with
# its test tools simctl.exe, PnpSwitch.exe and driver_probe.exe. Usage: sim/windriver/build.sh
# [OUT_DIR]; OUT_DIR defaults to build/windriver under the repository root.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/windriver}"
cc="${CC_MINGW:-x86_64-w64-mingw32-gcc}"
cxx="${CXX_MINGW:-x86_64-w64-mingw32-g++}"
mkdir -p "$out"

# The DDK headers include each other as <wdm.h>, so their directory goes on the include path,
# as a system directory: they do not pass -Wconversion themselves.
# Ask the compiler where ddk/wdm.h lives rather than guessing the distribution's layout.
wdm="$(printf '#include <ddk/wdm.h>\n' | "$cc" -M -x c - | grep -o '[^ ]*/ddk/wdm\.h' | head -n1)"
ddk="$(dirname "$wdm")"

# Kernel-mode code: no C runtime, no stack probes calling into it, no unwind tables.
kernel_flags=(-O2 -ffreestanding -fno-stack-protector -fno-stack-check -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables)
driver_cflags=(-std=c11 "${kernel_flags[@]}" -Wall -Wextra -Wconversion -Werror -isystem "$ddk")
# The EC model in C++: no exceptions, RTTI or guarded statics (they need a runtime); memcpy and
# memset come from ntoskrnl.exe. It sees no DDK header, only ec_bridge.h.
model_cxxflags=(-std=c++17 "${kernel_flags[@]}" -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror -I"$root/sim")
# shellcheck disable=SC2054  # commas belong to the -Wl options
# A native-subsystem PE with DriverEntry as its entry point, importing only ntoskrnl.exe.
driver_ldflags=(-shared -nostdlib -Wl,--subsystem,native -Wl,--entry,DriverEntry
  -Wl,--image-base,0x140000000 -Wl,--file-alignment,0x200 -Wl,--section-alignment,0x1000
  -Wl,--stack,0x40000 -Wl,--dynamicbase -Wl,--nxcompat -Wl,--gc-sections)

# The simulated machine's driver: sim/core in C++ behind sim_bridge.h, the WDM part in C.
objects=()
for source in "$root"/sim/core/*.cpp "$here/sim_bridge.cpp"; do
  object="$out/model_$(basename "$source" .cpp).o"
  "$cxx" "${model_cxxflags[@]}" -I"$here" -c "$source" -o "$object"
  objects+=("$object")
done
"$cc" "${driver_cflags[@]}" -c "$here/sim_driver.c" -o "$out/sim_driver.o"
"$cc" "${driver_ldflags[@]}" -o "$out/ulpmcsim.sys" "$out/sim_driver.o" "${objects[@]}" \
  -lntoskrnl -lgcc

# User-mode test tools, static so that the prefix needs no mingw runtime DLLs. simctl.exe uses
# the model (machine_init) from the same sources, built for user mode.
tool_cxxflags=(-std=c++17 -O2 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror
  -I"$root/sim" -I"$here" -static)
"$cxx" "${tool_cxxflags[@]}" -o "$out/simctl.exe" "$here/simctl.cpp" "$root"/sim/core/*.cpp
"$cxx" "${tool_cxxflags[@]}" -o "$out/PnpSwitch.exe" "$here/pnpswitch_windows.cpp"
"$cxx" "${tool_cxxflags[@]}" -o "$out/driver_probe.exe" "$root/tests/windows/driver_probe.cpp" \
  "$root"/sim/core/*.cpp

echo "built $out: ulpmcsim.sys simctl.exe PnpSwitch.exe driver_probe.exe"
