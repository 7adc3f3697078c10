// Where the arcade and H5 games keep their files, and the checks every value
// from the back end passes before it names a file, a folder or an argument.
//
// Layout below the program folder (joined with "/" by win::JoinPath only):
//   arcade/              the emulator's working folder
//   arcade/arcade.exe    the emulator program
//   arcade/roms/<key>.zip  the ROM cache
//   arcade/roms/.download-<key>.lock  held (as a staging lock, below) by
//                        the client that downloads that ROM
//   h5/                  the H5 folder
//   h5/tmp/<key>.zip     the package cache
//   h5/<key>/            an unpacked game (its start page "index.html")
//   h5/.unpack-<key>/    where a package is unpacked before it is moved into
//                        place (a key never starts with ".", so this name
//                        never meets a game's folder)
//   h5/.unpack-<key>.lock  held (flock(2) on it: released when the owner
//                        ends, however it ends; what the file holds means
//                        nothing) by the client that unpacks into that
//                        folder, for as long as it does (StagingLock)
// A game key names a file only when isGameKey accepts it; the builders give
// an empty text for any other key, so no caller can build a path from it.
//
// Threads: every function may run on any thread. setProgramFolder is meant
// for tests, before any view exists; the folder is read under a lock.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class GameFiles {
public:
    // The program folder the layout hangs from: the application's folder
    // unless set (tests set a temp folder; an empty text restores it).
    static void setProgramFolder(const QString& folder);
    static std::string programFolder();

    // ^[A-Za-z0-9_][A-Za-z0-9_-]{0,63}$: letters, digits, "_" and "-", at
    // most 64, not starting with "-".
    static bool isGameKey(const std::string& key);

    // Folders (no trailing "/").
    static std::string arcadeFolder();
    static std::string romFolder();
    static std::string h5Folder();
    static std::string packageFolder();
    static std::string emulatorProgram();
    // Per game; empty when the key is refused.
    static std::string romPath(const std::string& key);
    static std::string packagePath(const std::string& key);
    static std::string gameFolder(const std::string& key);
    static std::string stagingFolder(const std::string& key);
    static std::string stagingLock(const std::string& key);
    static std::string romLock(const std::string& key);
    static std::string startPage(const std::string& key);

    // True when `path` resolves to a place strictly inside `folder` (links of
    // both resolved; a path that does not exist yet is judged by its
    // existing parent) and is not itself a link. False when the folder does
    // not exist.
    static bool staysInside(const std::string& folder, const std::string& path);

    // An address that a ROM or package may come from: http or https with a
    // host.
    static bool isDownloadUrl(const std::string& url);
    // Two MD5 texts equal without regard to letter case (empty never equals).
    static bool sameMd5(const std::string& a, const std::string& b);
    // The hexadecimal MD5 of a file in upper case; empty when it cannot be read.
    static std::string fileMd5(const std::string& path);

    // The cache step of a launch: the cached file `path` (a key's file, empty
    // for a refused key) inside `folder` (made when missing). A cached file
    // whose MD5 is not `md5` is removed; `needDownload` is cleared when the
    // cached file is the right one.
    enum class CacheResult { Ready, BadKey, Outside };
    static CacheResult prepareCache(const std::string& path, const std::string& folder, const std::string& md5,
                                    bool& needDownload);

    // The lock on a game's staging folder: flock(2) on its lock file, which
    // is made owner-only when missing and never followed when it is a link.
    // Whether a running client holds it is all that counts, so a lock file
    // left empty or unreadable by an owner that ended never blocks the game.
    // Letting go removes the lock file while still holding it; a taker that
    // opened the old file then finds another file under the name and tries
    // again, so two clients never both hold the same name. One object per
    // thread at a time.
    class StagingLock {
    public:
        enum Result { Held, Busy, Failed };
        // The lock of the key's H5 staging folder, or of its ROM download.
        enum Of { H5, Rom };
        explicit StagingLock(const std::string& key, Of of = H5);
        ~StagingLock();
        StagingLock(const StagingLock&) = delete;
        StagingLock& operator=(const StagingLock&) = delete;
        // Held; Busy when another holder has it; Failed when the lock file
        // cannot be made or opened (a refused key, a read-only folder, a
        // folder or link of its name).
        Result tryLock();
        void unlock();

    private:
        std::string m_path;
        int m_fd = -1;
    };

    // Removes every staging folder of the H5 folder (and its lock file) that
    // no running client holds: what a client that crashed or was killed
    // mid-way through an unpack left. A folder whose lock another client
    // holds stays. A link, a folder or any other entry of a lock file's name
    // goes first (no client could hold it); a link or a file of a staging
    // folder's name is removed, not followed. The number of staging entries
    // removed.
    static int removeStaleStaging();
    // Removes `path` whatever it is: a link or a file is unlinked (a link's
    // target stays), a folder goes with its content. True when nothing is
    // left there.
    static bool removeEntry(const QString& path);

    // The download percentage: received * 100 / total for a total above 0,
    // clamped to 0..100; 0 for a total of 0 or less.
    static int downloadPercent(int64_t received, int64_t total);
};
