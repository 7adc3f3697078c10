// Fuzz bodies for what the client reads from the back end and from files: the
// response cipher's decoding, AES texts, the settings file and zip archives.
// Each aborts on a broken property; memory faults are the sanitizers' to
// catch.
#pragma once

#include <cstddef>
#include <cstdint>

// An enciphered back-end reply deciphered with the reply key and a device
// serial; the bytes as a plain text also make the round trip.
void FuzzReplyCipher(const uint8_t* data, size_t size);
// An AES text (Base64, and Base64 of Base64) deciphered; the bytes as a plain
// text also make the round trip through aesEncrypt.
void FuzzAesText(const uint8_t* data, size_t size);
// The common settings file with these bytes: values read, [Security] loaded,
// a value written and read back.
void FuzzConfigFile(const uint8_t* data, size_t size);
// A back-end reply to each report upload, and a statistics text for each
// record task: a failure always carries its log line, a post never does.
void FuzzReportReply(const uint8_t* data, size_t size);
// An archive file with these bytes extracted into a fresh folder: nothing is
// written outside it.
void FuzzZipArchive(const uint8_t* data, size_t size);
// The game-account assistant's texts: the bytes as a stored list (what reads
// is written back and reads the same), as a login text and as run
// arguments (what decodes encodes back to the same text), and as plain
// bytes (they encode and decode back).
void FuzzAssistantText(const uint8_t* data, size_t size);
