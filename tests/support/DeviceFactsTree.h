// A canned machine for the device-facts layer: a folder tree laid out like
// /sys and /proc of a one-socket Intel desktop with two screens and three
// network adapters. Header only.
#pragma once

#include <filesystem>
#include <string>

#include "Files.h"

namespace testsupport {

// Builds the whole tree in one pass of WriteFile calls, which create the folders they need and
// replace files already there. The values are fixed and nothing is read from the real machine, so
// a reader pointed at root instead of / finds the same facts on every run. Use a root that has not
// been filled before: the symlink step throws when its link already exists.
inline void WriteIntelDesktop(const std::string& root) {
    const std::string flags =
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx fxsr sse "
        "sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm constant_tsc";
    std::string cpuinfo;
    // Both records carry physical id 0 and cpu cores 6, so the possible counts differ: 2 records,
    // 1 distinct socket, 6 cores.
    for (int cpu = 0; cpu < 2; ++cpu) {
        cpuinfo += "processor\t: " + std::to_string(cpu) +
                   "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
                   "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\n"
                   "physical id\t: 0\ncpu cores\t: 6\nflags\t\t: " + flags + "\n\n";
    }
    WriteFile(root + "/proc/cpuinfo", cpuinfo);
    WriteFile(root + "/proc/meminfo", "MemTotal:       16658176 kB\nMemFree:         1000 kB\n");
    WriteFile(root + "/proc/sys/kernel/hostname", "my-desktop-machine.example.org\n");
    // The blanks around this value make the raw text differ from its trimmed form, Board 123.
    WriteFile(root + "/sys/class/dmi/id/board_serial", "  Board 123 \n");
    WriteFile(root + "/sys/class/dmi/id/product_serial", "sys-sn-42\n");
    WriteFile(root + "/sys/class/dmi/id/bios_version", "F.20 Rev a\n");
    WriteFile(root + "/sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
    WriteFile(root + "/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    WriteFile(root + "/sys/class/drm/card0-HDMI-A-1/modes", "1920x1080\n1280x720\n");
    WriteFile(root + "/sys/class/drm/card0-DP-1/status", "disconnected\n");
    WriteFile(root + "/sys/class/drm/card0-DP-1/modes", "");
    WriteFile(root + "/sys/class/drm/card1-HDMI-A-2/status", "connected\n");
    WriteFile(root + "/sys/class/drm/card1-HDMI-A-2/modes", "1920x1080\n");
    WriteFile(root + "/sys/class/drm/card0/device/vendor", "0x8086\n");
    WriteFile(root + "/sys/class/drm/card0/device/device", "0x3e92\n");
    // Comes after the vendor and device files, whose writing creates the folder the link goes
    // into. Nothing here creates the target, so only the link's own text gives the driver name,
    // i915 as its last part.
    std::filesystem::create_symlink("../../../bus/pci/drivers/i915", root + "/sys/class/drm/card0/device/driver");
    // Interface index order differs from name order on purpose.
    WriteFile(root + "/sys/class/net/lo/type", "772\n");
    // By ifindex the order is lo, eth0, wlan0, tun0; by name it is eth0, lo, tun0, wlan0.
    WriteFile(root + "/sys/class/net/lo/ifindex", "1\n");
    WriteFile(root + "/sys/class/net/lo/addr_len", "6\n");
    WriteFile(root + "/sys/class/net/lo/address", "00:00:00:00:00:00\n");
    WriteFile(root + "/sys/class/net/wlan0/type", "1\n");
    WriteFile(root + "/sys/class/net/wlan0/ifindex", "3\n");
    WriteFile(root + "/sys/class/net/wlan0/addr_len", "6\n");
    WriteFile(root + "/sys/class/net/wlan0/address", "02:00:00:00:00:01\n");
    WriteFile(root + "/sys/class/net/eth0/type", "1\n");
    WriteFile(root + "/sys/class/net/eth0/ifindex", "2\n");
    WriteFile(root + "/sys/class/net/eth0/addr_len", "6\n");
    WriteFile(root + "/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
    WriteFile(root + "/sys/class/net/tun0/type", "65534\n");
    WriteFile(root + "/sys/class/net/tun0/ifindex", "4\n");
    WriteFile(root + "/sys/class/net/tun0/addr_len", "0\n");
    WriteFile(root + "/sys/class/net/tun0/address", "\n");
}

}  // namespace testsupport
