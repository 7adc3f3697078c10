// Local ("ANSI") code page conversion.
//
// Stands in for MultiByteToWideChar/WideCharToMultiByte with CP_ACP on a
// Chinese-locale Windows: the local code page is CP936. Converted with iconv.
// Bytes that do not convert are replaced by '?', never dropped silently.
#pragma once

#include <string>

namespace win {

std::string AnsiToUtf8(const std::string& cp936);
std::string Utf8ToAnsi(const std::string& utf8);
// The same without a '?' for what does not convert: false (and *out as it
// was) when some character of the text has no form in the other code page
// or the text is not well formed. For names that must arrive as they are
// or not at all (a file name on the wire).
bool Utf8ToAnsiExact(const std::string& utf8, std::string* cp936);
bool AnsiToUtf8Exact(const std::string& cp936, std::string* utf8);
// UTF-16 (wchar_t as the Windows wide type is emulated by std::u16string).
std::u16string AnsiToWide(const std::string& cp936);
std::string WideToAnsi(const std::u16string& wide);
std::u16string Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::u16string& wide);
// A name that arrives as local-code-page text (an entry name of an archive
// made on a Chinese-locale system) as the Linux file system wants it: UTF-8,
// with "\" separators turned into "/" after decoding. Never for a path that
// came from the file system: such a path keeps its bytes (win::FsPath).
std::string LocalPathToFs(const std::string& cp936);

}  // namespace win
