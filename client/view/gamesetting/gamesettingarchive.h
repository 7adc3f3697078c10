// The modal cloud-save dialog of a running cloud game ("游戏云存档"): the
// game's save groups as group rows; expanding a group shows its saves in a
// nested list right below it. Every row button reaches the dialog as a
// signal; the dialog asks for confirmation (GameMessage), runs the matching
// back-end request, reloads the list after a change and reports the outcome
// as a tip (signShowNewsTip, shown by the game window without a wait of its
// own). Three actions reach the session through the window: a manual upload
// hands the back end's save configuration on (signManulSave), loading a save
// restarts the game with it (signGameLoad, signLoadArchive), and the
// session's report that a manual save is done reloads the list
// (slotsUpdateManual).
//
// The list ("/archive/v2.0/saveVerListV2") is fetched on Qt's global thread
// pool, one pass at a time. The pass owns its own copy of the launch record
// and parses into a local vector; it hands that vector, with its outcome,
// back to the GUI thread by a queued call that checks a QPointer to the
// dialog there, so a pass outliving its dialog touches nothing. The dialog
// takes the groups only when the whole reply parsed; any failure (166001 to
// 166016 or the server's status) leaves the list empty and shows the tip
// "获取存档失败[code]". A refresh asked for while a pass runs is remembered
// and carried out once, after that pass's rows have been built.
//
// A reply brings at most kMaxGroups groups and kMaxSaves saves in each of a
// group's two lists; what lies beyond is left out (and logged). The rows are
// built in linear time: every row is appended first, and then the rows get
// their widgets, kRowsPerTurn per turn of the event loop, so the window
// keeps answering while a long list is built; the pass counts as loading
// until the last row has its widget.
//
// The seven action requests run on the GUI thread (one POST each) through
// GameSettingRequest with the descriptions of GameSettingArchiveWire. The
// dialog decides by each request's result: a manual-save reply without
// "data" is a failure (122005), so no earlier configuration is handed on.
//
// GUI thread only, except the pool pass described above. The owner creates
// the dialog for one opening, runs it modally and deletes it afterwards.
// Confirmations, notices and the rename and sale dialogs are its children,
// run modally and deleted after their run; each run is a nested event loop
// in which the dialog itself may go (its window closing), which every slot
// checks afterwards. The rename and sale results arrive queued, so their
// requests run after those dialogs have ended.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVector>

#include "other/gamecloudparam.h"
#include "view/gamesetting/gamesettingarchivedata.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class GameSettingArchive : public QDialog {
    Q_OBJECT
public:
    GameSettingArchive(T_GameCloudParam param, QWidget* parent);

    // The membership value the window knows (0: none); set before the run.
    void setExpire(int expire);
    // Clears the list and starts a pass (or remembers one while a pass runs).
    void refreshSaveVerList();

    // --- the action requests (GUI thread; the caller sets code 200 and an
    // empty msg first). True on success; otherwise code and msg describe the
    // failure.
    bool requestManualSave(int& code, QString& msg);
    bool requestReloadArchive(QString saveTime, int& code, QString& msg);
    bool requestSetDefault(int isOriginal, QString source, int& code, QString& msg);
    bool requestDeleteArchive(QString version, int& code, QString& msg);
    bool requestCancelSale(QString archiveId, int& code, QString& msg);
    bool requestRename(QString name, QString version, int& code, QString& msg);
    bool requestSale(QString version, QString fileSize, QString fileTime, QString name, QString desc, QString price,
                     int& code, QString& msg);

    // --- the list (any thread; touches no dialog). One list request into
    // `groups`, which is only written when the whole reply parsed.
    static bool requestSaveVerList(const T_GameCloudParam& record, QVector<T_ArchiveGroupData>& groups, int& code,
                                   QString& msg);
    // The body of one pass on the pool: the request, then the queued hand-back
    // to the receiver (nothing when it has gone by then).
    static void loadSaveVerList(T_GameCloudParam record, QPointer<GameSettingArchive> receiver);

    // The tip of a failed action: `text` ("…失败, %1[%2]") with the message
    // and the code filled in one pass.
    static QString failureTip(const char* text, const QString& msg, int code);

    // State and form, for tests.
    QListWidget* listWidget() const { return m_pList; }
    QPushButton* closeButton() const { return m_pClose; }
    const QVector<T_ArchiveGroupData>& groups() const { return m_groups; }
    const QString& saveConfig() const { return m_saveConfig; }
    int expire() const { return m_iExpire; }
    bool loading() const { return m_bLoading; }
    int passesStarted() const { return m_iPasses; }

signals:
    void signShowNewsTip(QString content, bool bClose, bool bWait);
    void signSaveVerListFinish();
    void signManulSave(QString saveConfig);
    void signGameLoad(QString saveTime, QString saveEnable);
    void signLoadArchive();

public slots:
    void slotsGSAClose();
    void slotsGSAIDown(QListWidgetItem* item, T_ArchiveMainItemData itemData);
    void slotsGSAIUp(QListWidgetItem* item, T_ArchiveMainItemData itemData);
    void slotsGSAIDel(QListWidgetItem* item, T_ArchiveMainItemData itemData);
    void slotsGSAIUpload(QListWidgetItem* item, T_ArchiveMainItemData itemData);
    void slotsGSAIDefault(QListWidgetItem* item, T_ArchiveMainItemData itemData);
    void slotsGSAEdit(QListWidgetItem* item, T_ArchiveChildItemData itemData);
    void slotsGSAIDel2(QListWidgetItem* item, T_ArchiveChildItemData itemData);
    void slotsGSAILoad(QListWidgetItem* item, T_ArchiveChildItemData itemData);
    void slotsGSAConsignment(QListWidgetItem* item, T_ArchiveChildItemData itemData);
    void slotsGSAReConsignment(QListWidgetItem* item, T_ArchiveChildItemData itemData);
    void slotsSaveVerListFinish();
    void slotsUpdateManual();
    void slotsRename(QString name, QString version);
    void slotsArchiveSale(T_ArchiveSaleInfo stArchiveSaleInfo);

public:
    // The most groups a reply may bring, the most saves in each list of a
    // group, and the rows given their widgets per turn of the event loop.
    static constexpr int kMaxGroups = 1000;
    static constexpr int kMaxSaves = 200;
    static constexpr int kRowsPerTurn = 50;
    // Cuts a reply's groups to the limits above; true when anything was
    // left out.
    static bool capGroups(QVector<T_ArchiveGroupData>& groups);

private:
    void buildForm();
    // Gives the next rows of the pass their widgets; ends the pass after the
    // last one.
    void buildRows();
    void addMainItem(QListWidgetItem* item, T_ArchiveMainItemData data);
    void addChildItems(int row, bool rename, QVector<T_ArchiveChildItemData> autoList,
                       QVector<T_ArchiveChildItemData> foreverList);
    // The hand-back of a pass (GUI thread).
    void takeSaveVerList(bool ok, QVector<T_ArchiveGroupData> groups, int code);
    const T_ArchiveGroupData* findGroup(int index) const;
    // Asks, then deletes a group's or a save's version and reloads the list.
    void deleteVersion(const QString& version);
    // A confirmation ("取消" and "确定"): true when confirmed and the dialog
    // is still there.
    bool confirm(const QString& title, const QString& content);
    // A notice (only "确定"); false when the dialog went during it.
    bool notice(const QString& title, const QString& content);
    void tip(const QString& text);

    T_GameCloudParam m_stParam;
    QVector<T_ArchiveGroupData> m_groups;
    QVector<QListWidgetItem*> m_rows;  // the group rows of the pass, in the order of m_groups
    int m_iBuilt = 0;                  // rows of m_rows that have their widget
    QString m_saveConfig;
    int m_iExpire = 0;
    bool m_bLoading = false;
    bool m_bRefreshPending = false;
    int m_iPasses = 0;

    QListWidget* m_pList = nullptr;
    QPushButton* m_pClose = nullptr;
};
