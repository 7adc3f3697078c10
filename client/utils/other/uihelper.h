// Small stateless helpers for a Qt desktop program: the program's name and
// folder, files and folders, file dialogs, desktop size, translation and text
// codec, machine start-up registration, the system clock, simple network
// checks, input validation, number and byte conversions, checksums, and an
// escaped-text form of byte strings.
//
// Threads: the dialogs, installTranslation, useUtf8ForLocale and the desktop
// sizes belong on the GUI thread. fetchText runs a local event loop on the
// calling thread (which needs a QCoreApplication). resolveHost, canConnect,
// isInternetReachable and setSystemDateTime block the calling thread. Every
// other operation holds no state and runs on any thread.
//
// Failures are results: conversions give 0, validations false, dialogs and
// look-ups empty texts. Registry writes, folder creation, deletions and the
// clock commands fail silently.
//
// The system clock is set through a replaceable runner (setClockRunner): the
// default one hands the date and time, checked to be digits only, to the
// system's "date" program through the platform layer's process start (an
// argv vector, never a shell). Tests install a recording runner.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class UiHelper {
public:
    // Application, files and folders.
    static QString applicationBaseName();
    static QString applicationFolder();
    static void ensureFolder(const QString& path);
    static bool fileExists(const QString& path);
    static bool folderExists(const QString& path);
    static QString fileNameOf(const QString& path);
    static bool copyFileWritable(const QString& source, const QString& target);
    static void removeFolderContents(const QString& path);
    static QString chooseFile(const QString& filter, const QString& folder);
    static QStringList chooseFiles(const QString& filter, const QString& folder);
    static QString chooseFolder();
    static QStringList chooseFolderEntries(const QStringList& filters);
    // The names of a folder's files and folders that match the filters, "."
    // and ".." included when they match, sorted by name ignoring case; empty
    // when the folder does not exist (what chooseFolderEntries lists).
    static QStringList folderEntries(const QString& folder, const QStringList& filters);

    // Desktop and system.
    static int availableDesktopWidth();
    static int availableDesktopHeight();
    static void useUtf8ForLocale();
    static bool installTranslation(const QString& file);
    static void setMachineAutoStart(const QString& name, const QString& path, bool on);
    static void setSystemDateTime(const QString& year, const QString& month, const QString& day, const QString& hour,
                                  const QString& minute, const QString& second);
    // The runner gets each command line that setSystemDateTime would type
    // ("date 2024-1-2", "time 3:4:5.00"). An empty function restores the
    // default runner.
    using ClockRunner = std::function<void(const QString& line)>;
    static void setClockRunner(ClockRunner runner);
    static QString dateCommandLine(const QString& year, const QString& month, const QString& day);
    static QString timeCommandLine(const QString& hour, const QString& minute, const QString& second);
    // The machine-wide start-up key of the registry store.
    static const char* machineRunKey();

    // Network.
    static QString fetchText(const QString& url);
    static QString valueOfFourthLine(const QString& text);
    static QString localAddress();
    static QString resolveHost(const QString& name);
    static bool canConnect(const QString& host, quint16 port, int timeout);
    static bool isInternetReachable();
    // The server isInternetReachable probes (a well-known web server on
    // port 80 unless set).
    static void setReachabilityProbe(const QString& host, quint16 port);

    // Validation (case-sensitive).
    static bool isIpv4Address(const QString& text);
    static bool isMacAddress(const QString& text);
    static bool isMobileNumber(const QString& text);
    static bool looksLikeEmail(const QString& text);

    // Numbers and text.
    static int binaryTextToInt(const QString& text);
    static int decimalTextToInt(const QString& text);
    static int hexTextToInt(const QString& text);
    static QString toBinaryText8(int value);
    static QString toBinaryText16(int value);
    static QString toHexText2(int value);
    static QString hexTextToBinaryText8(const QString& text);
    static char hexDigitValue(char c);

    // Bytes.
    static QByteArray intToBigEndianBytes(int value);
    static QByteArray ushortToBigEndianBytes(int value);
    static int bigEndianBytesToInt(const QByteArray& bytes);
    static int bigEndianBytesToUShort(const QByteArray& bytes);
    static int byteSum(const QByteArray& bytes);
    static int byteXor(const QByteArray& bytes);
    static QString xorText(const QString& text, int key);
    static QString bytesToSpacedHex(const QByteArray& bytes);
    static QByteArray hexTextToBytes(const QString& text);
    static QString bytesToEscapedText(const QByteArray& bytes);
    static QByteArray escapedTextToBytes(const QString& text);
};
