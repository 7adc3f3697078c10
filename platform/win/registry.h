// Registry store.
//
// Stands in for the Windows registry (RegCreateKeyEx, RegSetValueEx,
// RegQueryValueEx, RegDeleteValue). On Linux it is a file-backed store: one
// file per key under the store's folder, holding typed values (REG_SZ,
// REG_DWORD, REG_BINARY). Keys keep their Windows names, e.g.
// "HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools"; key and value names match
// without regard to ASCII case, as on Windows, and a key name is encoded into
// a file name that cannot leave the folder. Writes are atomic (temp file
// and rename) and serialised across threads and processes with a lock file.
// The folder defaults to $TERVANE_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/tervane/registry, else ~/.config/tervane/registry; tests set
// their own with SetFolder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

enum class RegType { None = 0, String = 1, Binary = 3, Dword = 4 };

class Registry {
public:
    static void SetFolder(const std::string& folder);
    static std::string Folder();

    static bool SetString(const std::string& key, const std::string& name, const std::string& value);
    static bool SetDword(const std::string& key, const std::string& name, uint32_t value);
    static bool SetBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value);
    // False when the key or value is missing or has another type.
    static bool GetString(const std::string& key, const std::string& name, std::string* value);
    static bool GetDword(const std::string& key, const std::string& name, uint32_t* value);
    static bool GetBinary(const std::string& key, const std::string& name, std::vector<uint8_t>* value);
    static RegType TypeOf(const std::string& key, const std::string& name);
    static bool DeleteValue(const std::string& key, const std::string& name);
};

}  // namespace win
