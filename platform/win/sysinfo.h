// Facts about the local machine.
//
// Stands in for the Windows facilities the system-information getters read:
// the registry's processor name (HARDWARE\DESCRIPTION\System\CentralProcessor\0
// "ProcessorNameString") and product name and release id
// (SOFTWARE\Microsoft\Windows NT\CurrentVersion "ProductName", "ReleaseId"),
// the DXGI adapter list, the performance information's physical memory, the
// logical drive list with the fixed drives' sizes, the IP Helper adapter list (IPv4 addresses and
// hardware address per adapter), the socket library's host name and the native
// processor architecture.
//
// On Linux:
//  - processor name: the first "model name" (else "Processor", else
//    "Hardware") line of /proc/cpuinfo;
//  - product name and release id: PRETTY_NAME (else NAME) and VERSION_ID of
//    /etc/os-release (else /usr/lib/os-release);
//  - graphics adapters: the PCI display controllers (class 0x03xxxx) under
//    /sys/bus/pci/devices in address order, named from pci.ids
//    (/usr/share/misc/pci.ids or /usr/share/hwdata/pci.ids) as
//    "<vendor> <device>", else "PCI <vendor id>:<device id>";
//  - physical memory: MemTotal of /proc/meminfo;
//  - fixed drives: Linux has no drive letters. The root file system is drive
//    C; every other file system mounted from a block device (/proc/self/mounts
//    entries whose source is under /dev/, except loop devices and devices
//    already counted) follows as D, E, ... in mount order, up to Z. Sizes come
//    from statvfs; a volume whose size cannot be read is left out;
//  - network adapters: getifaddrs, each interface except loop-back in the
//    order the system lists them, with its IPv4 addresses and its hardware
//    address (empty for interfaces without one);
//  - host name: gethostname;
//  - 64-bit system: the machine of uname is x86_64, ia64 or aarch64.
//
// Every file above is read under a root folder, "/" unless a test points it
// at a folder of canned files with SetSysInfoRoot. getifaddrs, gethostname and
// uname always describe the real machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct FixedVolume {
    char letter = 'C';
    std::string mountPoint;  // as the system names it ("/", "/home")
    uint64_t totalBytes = 0;
};

struct NetAdapter {
    std::string name;                  // interface name
    std::vector<std::string> ipv4;     // dotted texts, in the system's order
    std::vector<uint8_t> hardwareAddress;
};

// Folder the system files are read under ("/" by default).
void SetSysInfoRoot(const std::string& folder);
std::string SysInfoRoot();

// False when the processor description cannot be read at all; true with an
// empty name when it has no name line.
bool GetProcessorName(std::string* name);
// False when the release description cannot be read at all. Either text may
// be empty when its line is missing.
bool GetOsProductName(std::string* productName, std::string* releaseId);
// False when the adapter list cannot be made.
bool GetGraphicsAdapters(std::vector<std::string>* descriptions);
// Total physical memory in bytes; 0 when it cannot be read.
uint64_t GetPhysicalMemoryBytes();
// The fixed drives in letter order.
std::vector<FixedVolume> GetFixedVolumes();
// False when the adapter list cannot be read.
bool GetNetworkAdapters(std::vector<NetAdapter>* adapters);
// The host name ("" when it cannot be read).
std::string GetLocalHostName();
bool IsNative64BitSystem();

}  // namespace win
