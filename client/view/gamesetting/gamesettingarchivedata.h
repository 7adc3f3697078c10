// The records of the cloud-save dialogs: a save group, a save, a save's
// consignment offer, one group with its two save lists, and one request to
// offer a save for sale.
//
// Plain value types (member-wise copy and move); the lists are Qt's
// implicitly shared QVector, so a copy may cross threads once its writer is
// done with it. A default record has empty texts and zero numbers.
//
// T_ArchiveMainItemData, T_ArchiveChildItemData and T_ArchiveSaleInfo are Qt
// meta types: the rows' signals and the dialog's slots carry them.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// One save group as a group row shows it.
struct T_ArchiveMainItemData {   // name fixed by the design
    int index = 0;               // position in the reply's "data", from 0
    int is_default = 0;          // 1: the game's default group
    int is_used = 0;             // 1: the group in use
    int type = 0;                // 1 made by the user, 0 bought, 2 trial
    int show_delete_button = 0;  // 1: may be deleted
    QString name;
    QString group_key;
    QString version;  // sent back by the group's delete
    QString delete_group_version;
};

// A save's consignment offer; empty texts when the save has none.
struct T_ArchiveChildSaleInfo {  // name fixed by the design
    QString id;                  // sent as "archive_id" when withdrawn
    QString name;
    QString game_key;
    QString game_name;
    QString price;
    QString sales;
    QString score;
    QString desc;
    QString created_at;
};

// One cloud save.
struct T_ArchiveChildItemData {  // name fixed by the design
    int is_sale = 0;
    int is_used = 0;
    int show_delete_button = 0;       // 1: may be deleted
    int show_consignment_button = 0;  // 1: may be offered, 2: offer may be withdrawn
    QString version;                  // the save's identity (load, delete, rename, sale)
    QString filesize;
    QString filemtime;
    QString date;  // what the row shows
    QString name;
    T_ArchiveChildSaleInfo sale_info;
};

// One group of the dialog's list with its automatic and manual saves, each
// in reply order.
struct T_ArchiveGroupData {  // name fixed by the design
    T_ArchiveMainItemData mainItem;
    QVector<T_ArchiveChildItemData> auto_list;
    QVector<T_ArchiveChildItemData> forever_list;
};

// One request to offer a save for sale, from the sale dialog to the list.
struct T_ArchiveSaleInfo {  // name fixed by the design
    QString version;
    QString file_size;
    QString file_time;
    QString desc;
    QString name;
    QString price;
    QString game_key;
};

Q_DECLARE_METATYPE(T_ArchiveMainItemData)
Q_DECLARE_METATYPE(T_ArchiveChildItemData)
Q_DECLARE_METATYPE(T_ArchiveSaleInfo)
