/*
 * Walks the archive's directory entry by entry and stops at the first one that is a link or whose
 * name leaves the destination. The verdict doubles as the loop's condition, and each path after a
 * successful open reaches unzClose.
 */
#include "view/gamewidget/gamebase/packagecheck.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include "zip/zipinterface.h"

int PackageCheck::check(const std::string& zipPath) {
    unzFile archive = unzOpen64(zipPath.c_str());
    if (archive == nullptr) return kUnreadable;
    int result = kOk;
    int step = unzGoToFirstFile(archive);
    if (step != UNZ_OK) result = kUnreadable;
    while (result == kOk && step == UNZ_OK) {
        unz_file_info64 info;
        char name[4096] = {0};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            result = kUnreadable;
            break;
        }
        const unsigned long mode = static_cast<unsigned long>(info.external_fa >> 16);
        const int madeBy = static_cast<int>(info.version >> 8);
        if (madeBy == 3 && (mode & S_IFMT) == S_IFLNK) {
            result = kLink;
        } else if (!ZipInterface::isContained(std::string(
                       name, info.size_filename < sizeof(name) - 1 ? info.size_filename : sizeof(name) - 1))) {
            result = kEscapes;
        }
        if (result == kOk) step = unzGoToNextFile(archive);
    }
    // The walk must finish at the list's end: a step that failed midway leaves entries unchecked,
    // so it cannot count as kOk.
    if (result == kOk && step != UNZ_END_OF_LIST_OF_FILE) result = kUnreadable;
    unzClose(archive);
    return result;
}
