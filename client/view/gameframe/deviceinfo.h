// The device record that the portal view fills once at its construction and
// copies into its back-end forms and launch records. Texts in the local code
// page. A plain value: the workers read their own copies.
#pragma once

#include <string>

typedef struct stDeviceInfo {
    std::string os;            // "WIN7" on Windows 7, else "pc"
    std::string sn;            // device serial
    std::string model;         // BIOS version text
    std::string version_code;  // "1050305"
    std::string version_name;  // "1.5.3"
    std::string device_name;   // [CLISetting] device_name, else the computer name
    std::string manufacturer;  // BIOS manufacturer
    std::string pixel;         // desktop size text
    std::string cpu;           // processor name
} T_DeviceInfo;
