// CFileTransCallBackImpl: the packet sink of the clipboard and file-transfer
// manager. The manager hands every outgoing clipboard or file-transfer packet
// to FileTransDataCallBack with its tag and its target ("alluser" or a game
// machine's key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFileTransCallBackImpl {  // name fixed by the design
public:
    virtual ~CFileTransCallBackImpl() = default;
    virtual void OnReserved() {}
    virtual int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) = 0;
    // A paste of the files of game machine `target`: kPasteFetching with the
    // bytes so far and in all (at its start and now and then), then
    // kPasteFetched or kPasteFailed. Called on the fetching thread.
    enum { kPasteFetching = 0, kPasteFetched = 1, kPasteFailed = 2 };
    virtual void OnPasteProgress(const std::string& target, int state, uint64_t done, uint64_t total) {
        (void)target;
        (void)state;
        (void)done;
        (void)total;
    }
    // What was copied on the desktop could not be announced to the game
    // machines, being too large for an announcement: kNotSentText with the
    // text's characters, kNotSentFiles with the list's entries. The game
    // machines keep what they had. Called on the manager's sender thread.
    enum { kNotSentText = 0, kNotSentFiles = 1 };
    virtual void OnLocalClipboardNotSent(int what, uint64_t count) {
        (void)what;
        (void)count;
    }
};
