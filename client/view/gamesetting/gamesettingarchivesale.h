// The modal dialog in which the user offers one cloud save for sale to other
// players: a title, a description and a price in Vell diamonds ("10", "30",
// "50", "100" or a typed amount under "其他金额"). The cloud-save dialog
// hands it the save's identity (setInfo) and receives the completed record
// through signArchiveSale; the dialog sends nothing to the back end itself.
//
// "上架" checks what the field texts promise before it emits: a title of 2 to
// 40 characters, a description of 5 to 200 and a price of 10 to 100000 (a
// whole number). Characters are counted as Unicode code points of the text
// without its surrounding white space; the texts are sent as typed. The
// first check that fails shows its message ("提示", only "确定") and the
// dialog stays open as it was; otherwise the record is emitted and the
// dialog accepted. Close and cancel reject it without a signal.
//
// GUI thread only. The owner creates it for one offer, runs it modally and
// owns it (it is its child); the owner connects signArchiveSale queued, so
// the share request runs after this dialog's run has ended. Every
// construction registers the meta type "T_ArchiveSaleInfo".
#pragma once

#include <QDialog>
#include <QString>

#include "view/gamesetting/gamesettingarchivedata.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

class GameSettingArchiveSale : public QDialog {
    Q_OBJECT
public:
    explicit GameSettingArchiveSale(QWidget* parent);

    // Replaces the whole record; called once before the dialog is shown.
    void setInfo(T_ArchiveSaleInfo info);

    // What "上架" refuses, in the order it checks; None passes.
    enum Refusal { None, Title, Description, Price };
    // The checks on the texts as the fields hold them; `price` is the price
    // that would be sent.
    static Refusal check(const QString& name, const QString& desc, const QString& price);
    // The message shown for a refusal (empty for None).
    static QString refusalText(Refusal refusal);

    // The form and record, for tests.
    const T_ArchiveSaleInfo& info() const { return m_info; }
    QLineEdit* titleEdit() const { return m_pTitle; }
    QLineEdit* descEdit() const { return m_pDesc; }
    QLineEdit* amountEdit() const { return m_pAmount; }
    QLabel* amountLabel() const { return m_pAmountLabel; }
    QButtonGroup* priceGroup() const { return m_pGroup; }
    QPushButton* priceButton(int id) const;
    QPushButton* listButton() const { return m_pList; }
    QPushButton* cancelButton() const { return m_pCancel; }
    QPushButton* closeButton() const { return m_pClose; }

signals:
    void signArchiveSale(T_ArchiveSaleInfo info);

public slots:
    void slotsGSASClose();
    void slotsGSASCancel();
    void slotsGSASShangjia();
    void slotsButtonClicked(int id);

private:
    void buildForm();

    QButtonGroup* m_pGroup = nullptr;
    T_ArchiveSaleInfo m_info;
    QLineEdit* m_pTitle = nullptr;
    QLineEdit* m_pDesc = nullptr;
    QLineEdit* m_pAmount = nullptr;
    QLabel* m_pAmountLabel = nullptr;
    QPushButton* m_pPrices[5] = {};
    QPushButton* m_pList = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pClose = nullptr;
};
