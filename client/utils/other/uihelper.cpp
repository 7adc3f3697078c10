/*
 * Gathers independent helpers for files and folders, dialogs, the desktop's size, the system
 * clock, simple network checks and conversions between text, numbers and bytes. The state they
 * share is the clock runner and the probe target, which the setters store under g_settingsLock and
 * which setSystemDateTime and isInternetReachable copy out before acting. Setting the clock goes
 * through two text lines that RunClockLine parses again, so the line builders and its patterns
 * must agree. The network helpers block their caller until they have a result.
 */
#include "other/uihelper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegExp>
#include <QScreen>
#include <QSettings>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTranslator>
#include <QUrl>

#include <string>
#include <vector>

#include "process.h"
#include "registry.h"

namespace {

// Guards g_clockRunner, g_probeHost and g_probePort. It is not recursive, so no callback may run
// while it is held.
QMutex g_settingsLock;
UiHelper::ClockRunner g_clockRunner;
QString g_probeHost = "www.qq.com";
quint16 g_probePort = 80;

// The index is the byte value, SOH at 1 and ESC at 27. Both directions of the escaped-text
// conversion rely on this order.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                       "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                       "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

int ControlNameIndex(const QString& name) {
    for (int b = 0; b < 32; ++b) {
        if (name == QLatin1String(kControlNames[b])) return b;
    }
    return -1;
}

// A complete name counts as its own start, so the parser can extend its prefix right up to the
// last letter.
bool StartsControlName(const QString& prefix) {
    for (int b = 0; b < 32; ++b) {
        if (QString(QLatin1String(kControlNames[b])).startsWith(prefix)) return true;
    }
    return false;
}

// Runs one clock command with the system's date program. Only digits and the
// separators of the two line forms get through, and the program is started
// from an argv vector, so the texts cannot become a command of their own.
void RunClockLine(const QString& line) {
    static const QRegExp kDate("date (\\d{1,4})-(\\d{1,2})-(\\d{1,2})");
    static const QRegExp kTime("time (\\d{1,2}):(\\d{1,2}):(\\d{1,2})\\.00");
    // exactMatch stores its captures in the object, so each call works on copies and leaves the
    // shared static patterns alone.
    QRegExp date(kDate);
    QRegExp time(kTime);
    std::vector<std::string> argv;
    if (date.exactMatch(line)) {
        argv = {"date", "-s", QString("%1-%2-%3").arg(date.cap(1), date.cap(2), date.cap(3)).toStdString()};
    } else if (time.exactMatch(line)) {
        // The fixed ".00" is dropped: "time 7:5:9.00" runs date with -s and 7:5:9. A line that
        // fits neither pattern is ignored without notice.
        argv = {"date", "-s", QString("%1:%2:%3").arg(time.cap(1), time.cap(2), time.cap(3)).toStdString()};
    } else {
        return;
    }
    int pid = 0;
    if (!win::StartProcess(argv, &pid)) return;
    int code = 0;
    // When the first wait returns false, the program is terminated and waited for once more. The
    // exit code is not looked at, so a refused clock change goes unreported.
    if (!win::WaitProcess(pid, 1000, &code)) {
        win::TerminateProcess(pid);
        win::WaitProcess(pid, -1, &code);
    }
}

}  // namespace

QString UiHelper::applicationBaseName() {
    const QString path = QCoreApplication::applicationFilePath();
    const QString name = path.split("/").last();
    // Cuts at the first dot, not the last: "client.test.bin" gives "client".
    return name.split(".").first();
}

QString UiHelper::applicationFolder() { return QCoreApplication::applicationDirPath(); }

void UiHelper::ensureFolder(const QString& path) {
    QString folder = path;
    // A path counts as absolute when it starts with "/" or contains ":/", as "C:/data" does.
    // Anything else is placed under the application's folder, not the working directory.
    if (!folder.startsWith("/") && !folder.contains(":/")) folder = QString("%1/%2").arg(applicationFolder(), path);
    QDir dir(folder);
    if (!dir.exists()) dir.mkpath(folder);
}

bool UiHelper::fileExists(const QString& path) { return QFileInfo::exists(path); }

bool UiHelper::folderExists(const QString& path) { return QDir(path).exists(); }

QString UiHelper::fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

bool UiHelper::copyFileWritable(const QString& source, const QString& target) {
    // QFile::copy does not overwrite, so an existing target makes this return false. A false from
    // the permission step below means that the copy exists but was not made writable.
    if (!QFile::copy(source, target)) return false;
    // The copy keeps its other permissions: only the owner's write bit is
    // added (the copy of a read-only file becomes writable).
    return QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
}

void UiHelper::removeFolderContents(const QString& path) {
    QDir dir(path);
    if (!dir.exists()) return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link to a folder goes to the other branch and is removed as a link; following it would
        // empty a folder outside this tree. A real subfolder is emptied first because rmdir takes
        // just empty ones.
        if (entry.isDir() && !entry.isSymLink()) {
            removeFolderContents(entry.absoluteFilePath());
            dir.rmdir(entry.fileName());
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

QString UiHelper::chooseFile(const QString& filter, const QString& folder) {
    return QFileDialog::getOpenFileName(nullptr, QString::fromUtf8("选择文件"), folder, filter);
}

QStringList UiHelper::chooseFiles(const QString& filter, const QString& folder) {
    return QFileDialog::getOpenFileNames(nullptr, QString::fromUtf8("选择文件"), folder, filter);
}

QString UiHelper::chooseFolder() {
    return QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
}

QStringList UiHelper::chooseFolderEntries(const QStringList& filters) {
    const QString folder = chooseFolder();
    if (folder.isEmpty()) return QStringList();
    return folderEntries(folder, filters);
}

QStringList UiHelper::folderEntries(const QString& folder, const QStringList& filters) {
    QDir dir(folder);
    // The empty name needs its own test, since QDir reads it as the current directory. The result
    // holds bare names, sorted without regard to case.
    if (folder.isEmpty() || !dir.exists()) return QStringList();
    return dir.entryList(filters, QDir::AllEntries, QDir::Name | QDir::IgnoreCase);
}

int UiHelper::availableDesktopWidth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the result is 0, so callers that divide by it or place windows with it must
    // expect that.
    return screen ? screen->availableGeometry().width() : 0;
}

int UiHelper::availableDesktopHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : 0;
}

void UiHelper::useUtf8ForLocale() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8")); }

bool UiHelper::installTranslation(const QString& file) {
    // installTranslator does not take ownership and the translator must outlive this call, so the
    // application object is made its parent. That object has to exist already.
    auto* translator = new QTranslator(QCoreApplication::instance());
    translator->load(file);
    return QCoreApplication::installTranslator(translator);
}

const char* UiHelper::machineRunKey() {
    return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
}

void UiHelper::setMachineAutoStart(const QString& name, const QString& path, bool on) {
    // Switching off stores an empty string under the name instead of calling a delete.
    win::Registry::SetString(machineRunKey(), name.toStdString(), on ? path.toStdString() : std::string());
}

QString UiHelper::dateCommandLine(const QString& year, const QString& month, const QString& day) {
    return QString("date %1-%2-%3").arg(year, month, day);
}

QString UiHelper::timeCommandLine(const QString& hour, const QString& minute, const QString& second) {
    // RunClockLine's time pattern requires the trailing ".00", so change both together or the line
    // will be ignored.
    return QString("time %1:%2:%3.00").arg(hour, minute, second);
}

void UiHelper::setClockRunner(ClockRunner runner) {
    QMutexLocker lock(&g_settingsLock);
    // An empty runner brings back the default, as setSystemDateTime then falls back to
    // RunClockLine.
    g_clockRunner = std::move(runner);
}

void UiHelper::setSystemDateTime(const QString& year, const QString& month, const QString& day, const QString& hour,
                                 const QString& minute, const QString& second) {
    ClockRunner runner;
    {
        QMutexLocker lock(&g_settingsLock);
        // Copied so that the runner is called without the lock: a slow one holds nobody up, and
        // one that calls setClockRunner does not deadlock.
        runner = g_clockRunner;
    }
    if (!runner) runner = RunClockLine;
    // The date goes first because GNU date, given a date alone, sets the time to midnight; the
    // second line then puts the wanted time on that day.
    runner(dateCommandLine(year, month, day));
    runner(timeCommandLine(hour, minute, second));
}

QString UiHelper::fetchText(const QString& url) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The local loop keeps delivering events, so other slots can run before this method returns.
    // If the reply were already finished, its signal would be gone and exec() would not end, hence
    // the test. No time limit is set here.
    if (!reply->isFinished()) loop.exec();
    const QString text = QString::fromUtf8(reply->readAll());
    delete reply;
    return text;
}

QString UiHelper::valueOfFourthLine(const QString& text) {
    QString flat = text;
    // Removing the blanks also turns a break tag written with a space into the form split on
    // below. If the fourth piece reads "ip = 7=8", the result is "7", the part between the first
    // two equal signs. Too few pieces or no equal sign gives a null string.
    flat.remove(' ').remove('\r').remove('\n');
    const QStringList lines = flat.split("<br/>", Qt::KeepEmptyParts);
    if (lines.size() < 4) return QString();
    const QStringList parts = lines.at(3).split("=", Qt::KeepEmptyParts);
    if (parts.size() < 2) return QString();
    return parts.at(1);
}

QString UiHelper::localAddress() {
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    bool sawLoopback = false;
    for (const QHostAddress& address : addresses) {
        const QString text = address.toString();
        if (text == "127.0.0.1") {
            sawLoopback = true;
            continue;
        }
        return text;
    }
    // The IPv4 loopback address is a last resort, returned when the list holds nothing else. An
    // empty list gives a null string.
    return sawLoopback ? QString("127.0.0.1") : QString();
}

QString UiHelper::resolveHost(const QString& name) {
    // Blocks until the lookup ends. Of several addresses the first is taken, and a failed lookup
    // gives a null string.
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.addresses().isEmpty()) return QString();
    return info.addresses().first().toString();
}

bool UiHelper::canConnect(const QString& host, quint16 port, int timeout) {
    QTcpSocket socket;
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // The timeout is in milliseconds. The answer is kept before abort() drops the connection,
    // since the socket's state no longer tells afterwards.
    const bool connected = socket.waitForConnected(timeout);
    socket.abort();
    return connected;
}

void UiHelper::setReachabilityProbe(const QString& host, quint16 port) {
    QMutexLocker lock(&g_settingsLock);
    g_probeHost = host;
    g_probePort = port;
}

bool UiHelper::isInternetReachable() {
    QString host;
    quint16 port = 0;
    {
        QMutexLocker lock(&g_settingsLock);
        // Host and port are copied under one lock, so a concurrent setReachabilityProbe cannot mix
        // an old host with a new port. The lock is released before the wait of up to a second.
        host = g_probeHost;
        port = g_probePort;
    }
    return canConnect(host, port, 1000);
}

bool UiHelper::isIpv4Address(const QString& text) {
    // The alternatives cover 200 to 249, 250 to 255 and 0 to 199, so "256" fails while leading
    // zeros as in "007" pass.
    static const QRegExp kIpv4("((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)");
    QRegExp re(kIpv4);
    return re.exactMatch(text);
}

bool UiHelper::isMacAddress(const QString& text) {
    // Takes capitals and hyphens, so lower-case digits or colons between the pairs are refused.
    static const QRegExp kMac("^[A-F0-9]{2}(-[A-F0-9]{2}){5}$");
    QRegExp re(kMac);
    return re.exactMatch(text);
}

bool UiHelper::isMobileNumber(const QString& text) {
    if (text.length() != 11) return false;
    return text.startsWith("13") || text.startsWith("14") || text.startsWith("15") || text.startsWith("18");
}

bool UiHelper::looksLikeEmail(const QString& text) { return text.contains("@") && text.contains(".com"); }

int UiHelper::binaryTextToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 2);
    // Text that cannot be converted gives 0, which a caller cannot tell from a real zero. The
    // decimal and hex versions below do the same.
    return ok ? value : 0;
}

int UiHelper::decimalTextToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

int UiHelper::hexTextToInt(const QString& text) {
    bool ok = false;
    // The value must fit a signed int: "7FFFFFFF" converts, while "FFFFFFFF" is out of range and
    // gives 0.
    const int value = text.toInt(&ok, 16);
    return ok ? value : 0;
}

// Pads but does not cut: 5 gives "00000101", while 256 gives the nine digits "100000000".
QString UiHelper::toBinaryText8(int value) { return QString::number(value, 2).rightJustified(8, '0'); }

QString UiHelper::toBinaryText16(int value) { return QString::number(value, 2).rightJustified(16, '0'); }

QString UiHelper::toHexText2(int value) {
    QString text = QString::number(value, 16);
    if (text.length() == 1) text.prepend('0');
    return text;
}

QString UiHelper::hexTextToBinaryText8(const QString& text) {
    // The mask keeps the low byte, so the result has eight digits even for longer input: "1F3"
    // becomes F3 and then "11110011".
    return QString::number(hexTextToInt(text) & 0xFF, 2).rightJustified(8, '0');
}

char UiHelper::hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 10);
    return static_cast<char>(-1);
}

QByteArray UiHelper::intToBigEndianBytes(int value) {
    // Shifting the unsigned value keeps negative numbers well defined: 258 gives 00 00 01 02 and
    // -2 gives FF FF FF FE. bigEndianBytesToInt restores both.
    const auto v = static_cast<quint32>(value);
    QByteArray bytes(4, '\0');
    bytes[0] = static_cast<char>((v >> 24) & 0xFF);
    bytes[1] = static_cast<char>((v >> 16) & 0xFF);
    bytes[2] = static_cast<char>((v >> 8) & 0xFF);
    bytes[3] = static_cast<char>(v & 0xFF);
    return bytes;
}

QByteArray UiHelper::ushortToBigEndianBytes(int value) {
    QByteArray bytes(2, '\0');
    // Just the low 16 bits survive, so 65537 is written as 00 01.
    bytes[0] = static_cast<char>((value >> 8) & 0xFF);
    bytes[1] = static_cast<char>(value & 0xFF);
    return bytes;
}

int UiHelper::bigEndianBytesToInt(const QByteArray& bytes) {
    if (bytes.size() < 4) return 0;
    // Read as unsigned, since a byte of 0x80 or more could otherwise be sign-extended and spoil
    // the higher bits. Bytes after the fourth are ignored.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    return static_cast<int>((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]));
}

int UiHelper::bigEndianBytesToUShort(const QByteArray& bytes) {
    if (bytes.size() < 2) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    return (int(b[0]) << 8) | int(b[1]);
}

int UiHelper::byteSum(const QByteArray& bytes) {
    unsigned sum = 0;
    // The sum is kept modulo 256: 200 and 100 give 300, which becomes 44. Empty input gives 0.
    for (char c : bytes) sum = (sum + static_cast<unsigned char>(c)) & 0xFF;
    return static_cast<int>(sum);
}

int UiHelper::byteXor(const QByteArray& bytes) {
    unsigned x = 0;
    for (char c : bytes) x ^= static_cast<unsigned char>(c);
    return static_cast<int>(x);
}

QString UiHelper::xorText(const QString& text, int key) {
    QByteArray bytes = text.toLatin1();
    // Uses the low eight bits of the key; applying the same key again restores Latin-1 text. With
    // key 1, 'A' (0x41) becomes '@' (0x40).
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ (key & 0xFF));
    return QString::fromLatin1(bytes);
}

QString UiHelper::bytesToSpacedHex(const QByteArray& bytes) {
    QStringList pairs;
    for (char c : bytes) pairs << QString("%1").arg(static_cast<unsigned char>(c), 2, 16, QChar('0')).toUpper();
    return pairs.join(' ');
}

QByteArray UiHelper::hexTextToBytes(const QString& text) {
    QByteArray out;
    const QByteArray latin = text.toLatin1();
    int i = 0;
    while (i < latin.size()) {
        if (latin[i] == ' ') {
            ++i;
            continue;
        }
        // A lone last digit ends the conversion, and so does a bad pair below; the bytes decoded
        // so far are returned. "0A F" gives the single byte 0A. Blanks may stand between pairs,
        // not inside one.
        if (i + 1 >= latin.size()) break;
        const char high = hexDigitValue(latin[i]);
        const char low = hexDigitValue(latin[i + 1]);
        if (high < 0 || low < 0) break;
        out.append(static_cast<char>(16 * high + low));
        i += 2;
    }
    return out;
}

// Writes control bytes by name and other bytes outside the plain range in hex: 1B 41 20 becomes
// "\ESCA\x20". Since blanks are escaped as well, trimmed() finds no data to cut off.
QString UiHelper::bytesToEscapedText(const QByteArray& bytes) {
    QString out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 32) {
            out += '\\';
            out += QLatin1String(kControlNames[b]);
        } else if (b == 32) {
            out += "\\x20";
        } else if (b == 92) {
            out += "\\x5C";
        } else if (b == 127) {
            out += "\\x7F";
        } else if (b > 127) {
            out += QString("\\x%1").arg(b, 2, 16, QChar('0'));
        } else {
            out += QChar(b);
        }
    }
    return out.trimmed();
}

QByteArray UiHelper::escapedTextToBytes(const QString& text) {
    // Holds the first letters of the names in kControlNames. A name with a new initial must be
    // added here too, or its escape would be copied as plain text.
    static const QString kFirstLetters = "NSEABCDFHLGRUV";
    QByteArray out;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != '\\') {
            // Characters beyond Latin-1 come out as a zero byte.
            out.append(c.toLatin1());
            ++i;
            continue;
        }
        if (i + 1 >= n) {  // a backslash at the very end
            out.append('\\');
            ++i;
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == 'x') {
            const QString digits = text.mid(i + 2, 2);
            bool ok = false;
            const int value = digits.toInt(&ok, 16);
            out.append(static_cast<char>(ok ? value : 0));
            // Advances by the digits really there, so i cannot pass the end: "\x41" moves four
            // places, a final "\x4" three. Digits that are not hex are consumed too and give a
            // zero byte.
            i += 2 + digits.size();
            continue;
        }
        if (next == '\\') {
            out.append('\\');
            i += 2;
            continue;
        }
        if (!kFirstLetters.contains(next)) {
            // An unknown escape is kept whole: "\q" stays a backslash and a q.
            out.append('\\');
            out.append(next.toLatin1());
            i += 2;
            continue;
        }
        // Match a control name letter by letter.
        QString prefix(next);
        int pos = i + 2;
        for (;;) {
            const int complete = ControlNameIndex(prefix);
            if (complete >= 0) {
                // Only "SO" is the start of a longer name ("SOH").
                if (pos < n && ControlNameIndex(prefix + text.at(pos)) >= 0) {
                    // The longer name wins: "\SOH" gives the single byte 1, not 14 followed by an
                    // H.
                    prefix += text.at(pos);
                    ++pos;
                    continue;
                }
                out.append(static_cast<char>(complete));
                i = pos;
                break;
            }
            if (pos >= n) {  // the text ends inside a name: nothing
                i = pos;
                break;
            }
            const QString extended = prefix + text.at(pos);
            if (!StartsControlName(extended)) {  // the letter alone
                // Just the letter that broke the match is written; the backslash and the letters
                // matched before it are dropped, so "\ETQ" gives "Q".
                out.append(text.at(pos).toLatin1());
                i = pos + 1;
                break;
            }
            prefix = extended;
            ++pos;
        }
    }
    return out;
}
