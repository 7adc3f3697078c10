// Facts about the machine.
//
// Stands in for what the client asks Windows about the device:
//  - the console queries "wmic baseboard get serialnumber", "wmic bios get
//    serialnumber", "wmic cpu get processorid", "wmic cpu get name",
//    "wmic cpu get NumberOfCores", "wmic bios get Version",
//    "wmic bios get Manufacturer", "wmic OS get TotalVisibleMemorySize" and
//    "wmic DESKTOPMONITOR where Status='ok' get ScreenWidth" / "...ScreenHeight";
//  - GetVersionExW with GetSystemInfo and GetSystemMetrics(SM_SERVERR2);
//  - GetComputerNameA;
//  - GetAdaptersInfo (hardware addresses of the network adapters);
//  - the DXGI adapter list (adapter descriptions).
//
// On Linux the answers come from files: /sys/class/dmi/id (board_serial,
// product_serial, bios_version, bios_vendor), /proc/cpuinfo (one instance per
// physical package: its "model name", its "cpu cores", and the processor id
// that CPUID leaf 1 gives, rebuilt as wmic prints it: the EDX feature bits
// then the EAX signature, 16 upper-case hex digits, from "flags", "cpu
// family", "model" and "stepping"), /proc/meminfo (MemTotal),
// /sys/class/drm (connected outputs and their preferred modes; cards with
// their PCI ids and driver), /sys/class/net (every adapter but the loopback,
// in interface-index order) and /proc/sys/kernel/hostname.
//
// A wmic query answers as wmic prints: the property name as a header line,
// then one line per instance (an empty line for an empty value), lines ended
// by "\r\r\n". A query with no instance prints nothing. A query this layer
// does not know fails as a missing program would.
//
// The version query answers what Windows reports to a program whose manifest
// declares no supported Windows versions on a current workstation: 6.2, build
// 9200, platform id 2, workstation; the architecture is AMD64 on x86-64.
//
// Tests: SetDeviceFactsRoot points every file above at a folder tree of their
// own (<root>/sys/class/dmi/id/..., <root>/proc/cpuinfo, ...);
// SetOsVersionOverride replaces the version answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct OsVersionInfo {
    bool ok = true;  // false: the version query failed
    unsigned major = 6;
    unsigned minor = 2;
    unsigned build = 9200;
    unsigned platformId = 2;
    bool workstation = true;
    bool amd64 = true;
    bool serverR2 = false;
};

// Runs a wmic query. False when the query is unknown (nothing started).
bool RunWmic(const std::string& commandLine, std::string* output);

// Hardware addresses of the network adapters in list order (an adapter
// without an address gives an empty entry). False when the list cannot be read.
bool NetworkAdapterAddresses(std::vector<std::vector<uint8_t>>* addresses);

// The computer name: the host name up to its first ".", upper case, at most
// 15 characters. False when it cannot be read.
bool ComputerName(std::string* name);

// Descriptions of the graphics adapters in order. False when the adapter list
// cannot be read.
bool GraphicsAdapterNames(std::vector<std::u16string>* names);

OsVersionInfo OsVersion();

// Tests: "" (the default) reads the real "/".
void SetDeviceFactsRoot(const std::string& root);
// Tests: a non-null value replaces OsVersion's answer; null restores it.
void SetOsVersionOverride(const OsVersionInfo* info);

}  // namespace win
