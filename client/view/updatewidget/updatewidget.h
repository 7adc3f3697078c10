// The updater dialog: offers a newer version (page 0), downloads and checks
// its installer (page 2), and tells the main window the outcome with
// signUpdate: true once an installer whose MD5 matched the offer lies in the
// setup folder, false when the user cancels or every download failed.
//
//  - The installer goes to the setup folder under the name that
//    UpdateWire::installerFileName gives, the same file the update check
//    named for the main window. An offer whose name is refused never starts
//    a transfer and ends in the failure state.
//  - Up to three transfers; after each one the file's MD5 (letter case
//    ignored) is compared with the offer's, and a file that differs is
//    deleted. Progress shows at most 99 % until the MD5 has matched. After
//    the third failed transfer the dialog stays and shows the failure with
//    two buttons: "重试" starts three transfers more, and "退出" (a forced
//    update) or "关闭" gives up, which, like the title bar's close button,
//    emits signUpdate(false) and closes the dialog. A forced update thus
//    never ends the client before the player has seen why.
//  - signUpdate is emitted at most once per dialog.
//  - Alt+F4 is swallowed on every page; Escape rejects the dialog as any
//    QDialog is rejected (it closes without signUpdate).
//
// Threads: construction, slots and destruction on the GUI thread. The
// download thread runs downloadThread(); it reaches the dialog only through
// queued signals (signDownValue, signDownFailed) and the atomic cancel flag,
// and works on copies of the URL, the MD5 and the installer path.
//
// Lifetime: the dialog deletes itself when closed (WA_DeleteOnClose). Every
// close sets the cancel flag; the destructor sets it too and joins the
// thread, which returns within one wait slice (its downloader, destroyed with
// it, ends a transfer under way). So the thread never outlives the dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <thread>

#include "other/updateinfo.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

class UpdateWidget : public QDialog {
    Q_OBJECT

public:
    explicit UpdateWidget(QWidget* parent = nullptr);
    ~UpdateWidget() override;

    // bUpdate true: page 0 with the offer (kept for the download); false:
    // page 1 (up to date).
    void setUpdateInfo(T_UPDATE stUpdate, bool bUpdate);

    // The waits of the download thread: after each start, after a progress
    // report, between polls (2000, 500 and 1000 ms unless set; tests use
    // short ones). Affects dialogs created afterwards.
    static void setWaits(int startMs, int reportMs, int pollMs);
    // The folder the installer is stored in (the program folder's "setup").
    static QString setupFolder();
    // The installer's path for an offer; empty when its URL names no usable
    // file.
    static QString installerPath(const T_UPDATE& stUpdate);

    // Alt+F4 (Alt with F4, whatever else is held): the key the dialog
    // swallows.
    static bool isSwallowedKey(int key, Qt::KeyboardModifiers modifiers);

    // For the main window and tests.
    int currentPage() const;
    bool failed() const { return m_bFailed; }
    QProgressBar* progressBar() const { return m_pProgress; }
    QPushButton* updateButton() const { return m_pBtnUpdate; }
    QPushButton* closeButton() const { return m_pBtnClose; }
    // The failure's buttons (shown only after the failure).
    QPushButton* retryButton() const { return m_pBtnRetry; }
    QPushButton* giveUpButton() const { return m_pBtnGiveUp; }

signals:
    void signUpdate(bool bUpdate);
    void signDownValue(QString value);
    void signDownFailed();

private slots:
    void slotsCancel();
    void slotsUpdate();
    void slotsCurrentChanged(int index);
    void slotsDownValue(QString value);
    void slotsDownFailed();
    void slotsRetry();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initForm();
    void initConnect();
    void downloadThread(std::string url, std::string md5, QString path);
    // Sleeps up to ms in short slices; true when the cancel flag is set.
    bool waitCancelled(int ms) const;
    // Compares the file's MD5 with the expected one (case ignored); a file
    // that differs is deleted. False when it differs or cannot be read.
    bool fileMatches(const QString& path, const std::string& md5) const;
    void emitOutcome(bool bUpdate);
    static QString installedVersionText();

    T_UPDATE m_stUpdate;
    std::thread m_thread;
    std::atomic<bool> m_bCancel{false};
    bool m_bReported = false;  // signUpdate was emitted
    bool m_bFailed = false;
    int m_nStartMs;
    int m_nReportMs;
    int m_nPollMs;

    QPushButton* m_pBtnClose = nullptr;
    QStackedWidget* m_pStacked = nullptr;
    QWidget* m_pBackground = nullptr;
    QLabel* m_pVersion = nullptr;
    QLabel* m_pInstalled[3] = {nullptr, nullptr, nullptr};
    QPlainTextEdit* m_pContent = nullptr;
    QPushButton* m_pBtnUpdate = nullptr;
    QPushButton* m_pBtnExperience = nullptr;
    QLabel* m_pUpdating = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pProgressValue = nullptr;
    QWidget* m_pFailedRow = nullptr;
    QPushButton* m_pBtnRetry = nullptr;
    QPushButton* m_pBtnGiveUp = nullptr;
};
