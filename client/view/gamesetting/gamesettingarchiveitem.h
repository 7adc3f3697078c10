// One row of the cloud-save list: a group row (setMainData: the group's
// title, its type tag, the in-use badge and the buttons set-default, upload,
// delete and expand/collapse) or a save row (setChildData: the save's date,
// the automatic/manual tag and the buttons rename, delete, consign, cancel
// consignment and load).
//
// The row sends no request and opens no dialog: every button makes it emit
// a signal with the row's list item and a copy of its record, and the
// cloud-save dialog does the work.
//
//   group row      shown when
//   upload         is_used 1 and type 0 or 1
//   set default    type 0 or 1 and is_default 0
//   delete         show_delete_button 1
//   in-use badge   is_used 1 (labGSAIUse at the row's corner)
//   tag            type 1 "原创", 0 "已购", 2 "试玩"; other types the form's
//                  "原创" without a style of its own
//   save row       shown when
//   consign        show_consignment_button 1
//   withdraw       show_consignment_button 2
//   delete         show_delete_button 1
//   rename         the group's type is 1 (rename allowed)
//   load           always
//   tag            "自动" for an automatic save, "手动" for a manual one
//
// Delete on an expanded group row first collapses it (signGSAIUp), then
// emits signGSAIDel.
//
// GUI thread only. The list item is not owned; the row is destroyed with its
// list entry (the list owns its item widget).
#pragma once

#include <QWidget>

#include "view/gamesetting/gamesettingarchivedata.h"

class QLabel;
class QListWidgetItem;
class QPushButton;

class GameSettingArchiveItem : public QWidget {
    Q_OBJECT
public:
    explicit GameSettingArchiveItem(QWidget* parent);

    void setMainData(T_ArchiveMainItemData data);
    void setChildData(T_ArchiveChildItemData data, bool automatic, bool rename);
    void setItem(QListWidgetItem* item);

    // The inline style of a group tag for a type, and of a save tag; empty
    // for a type without a tag of its own.
    static QString groupTagStyle(int type);
    static QString saveTagStyle();

    // The row's state and form, for tests and the dialog.
    const T_ArchiveMainItemData& mainData() const { return m_main; }
    const T_ArchiveChildItemData& childData() const { return m_child; }
    QListWidgetItem* item() const { return m_pItem; }
    bool expanded() const { return m_bExpanded; }
    QWidget* groupHalf() const { return m_pGroupHalf; }
    QWidget* saveHalf() const { return m_pSaveHalf; }
    QLabel* titleLabel() const { return m_pTitle; }
    QLabel* tagLabel() const { return m_pTag; }
    QLabel* dateLabel() const { return m_pDate; }
    QLabel* saveTagLabel() const { return m_pTag2; }
    QLabel* useBadge() const { return m_pUse; }
    QPushButton* button(const char* objectName) const;

signals:
    void signGSAIDown(QListWidgetItem* item, T_ArchiveMainItemData data);
    void signGSAIUp(QListWidgetItem* item, T_ArchiveMainItemData data);
    void signGSAIDel(QListWidgetItem* item, T_ArchiveMainItemData data);
    void signGSAIUpload(QListWidgetItem* item, T_ArchiveMainItemData data);
    void signGSAIDefault(QListWidgetItem* item, T_ArchiveMainItemData data);
    void signGSAEdit(QListWidgetItem* item, T_ArchiveChildItemData data);
    void signGSAIDel2(QListWidgetItem* item, T_ArchiveChildItemData data);
    void signGSAILoad(QListWidgetItem* item, T_ArchiveChildItemData data);
    void signGSAConsignment(QListWidgetItem* item, T_ArchiveChildItemData data);
    void signGSAReConsignment(QListWidgetItem* item, T_ArchiveChildItemData data);

public slots:
    void slotsGSAIDown();
    void slotsGSAIUp();
    void slotsGSAIDel();
    void slotsGSAIDefault();
    void slotsGSAIUpload();
    void slotsGSAEdit();
    void slotsGSAIDel2();
    void slotsGSAConsignment();
    void slotsGSAReConsignment();
    void slotsGSAILoad();

private:
    void buildForm();

    T_ArchiveMainItemData m_main;
    T_ArchiveChildItemData m_child;
    QListWidgetItem* m_pItem = nullptr;
    bool m_bExpanded = false;

    QWidget* m_pGroupHalf = nullptr;
    QWidget* m_pSaveHalf = nullptr;
    QLabel* m_pTitle = nullptr;
    QLabel* m_pTag = nullptr;
    QLabel* m_pDate = nullptr;
    QLabel* m_pTag2 = nullptr;
    QLabel* m_pUse = nullptr;
    QPushButton* m_pDefault = nullptr;
    QPushButton* m_pUpload = nullptr;
    QPushButton* m_pDel = nullptr;
    QPushButton* m_pDown = nullptr;
    QPushButton* m_pUp = nullptr;
    QPushButton* m_pEdit = nullptr;
    QPushButton* m_pDel2 = nullptr;
    QPushButton* m_pConsignment = nullptr;
    QPushButton* m_pReConsignment = nullptr;
    QPushButton* m_pLoad = nullptr;
};
