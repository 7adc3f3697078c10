// Facts about the machine the client runs on: hardware serials, processor,
// memory, screen, network and graphics adapters, the system version and the
// computer name, and the device serial built from them. No state: every query
// builds its answer anew, as local-code-page text. Nothing fails loudly: a
// query that finds nothing gives an empty text, "unknown" or "0".
#pragma once

#include <string>
#include <vector>

class SystemInfo {
public:
    static std::string getBaseboardSerial();
    static std::string getBiosSerial();
    static std::string getCpuId();
    static std::string getCpuName();
    static std::string getCpuCores();
    static std::string getBiosVersion();
    static std::string getBiosManufacturer();
    static std::string getMemorySize();
    static std::string getScreenSize();
    static std::string getMacAddress();
    static std::string getComputerName();
    static std::string getGpuName();
    static void getOsInfo(std::string& caption, std::string& version);
    static std::string getOsName();
    static std::string getOsVersion();
    static std::string getModel();
    static std::string getReserved1();
    static std::string getReserved2();
    static std::string getReserved3();
    static std::string getReserved4();
    static std::string getReserved5();
    static std::string getReserved6();

    // The device serial: upper-case hex MD5 of the processor id, the
    // baseboard serial, the BIOS serial and the MAC text joined by "-".
    static std::string computeDeviceSerial(const std::string& cpuId, const std::string& baseboard,
                                           const std::string& bios, const std::string& mac);
    // The machine's serial: the non-empty "sn" under
    // HKEY_LOCAL_MACHINE\SOFTWARE\TervaneTools when there is one; otherwise
    // computed from this machine's facts and stored there (when the store
    // refuses the write, the computed serial is still returned).
    static std::string getDeviceSerial();

    // Helpers.
    // Runs the console query; the output upper-cased, without the header
    // word, and, when strip is set, without CR, LF and blanks. Empty when the
    // query does not run or its output lacks the header.
    static std::string runCommand(const std::string& command, const std::string& header, bool strip);
    static bool enumGpuNames(std::string& text);
    static std::string replaceAll(std::string text, const std::string& from, const std::string& to);
    static std::vector<std::string> split(const std::string& text, const std::string& pattern);
    // The caption of a system version (the caption table; no I/O).
    static std::string captionOf(unsigned major, unsigned minor, unsigned platformId, bool workstation, bool amd64,
                                 bool serverR2);
};

extern const char* const kTervaneToolsKey;  // HKEY_LOCAL_MACHINE\SOFTWARE\TervaneTools
