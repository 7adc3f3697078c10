// What the cloud-save dialog sends and reads: the descriptions and own form
// fields of its seven action requests and of its list request, the manual
// save's "data" reader and the two list parsers. The requests themselves
// run through GameSettingRequest::run with these descriptions.
//
//   action            path                     own fields                      family
//   manual save       /kqapi/manualSave        sc_id                           122
//   load              /kqapi/reloadArchive     sc_id, save_time                152
//   set default       /kqapi/setGamesConfig    game_key, is_original, source   168
//   delete            /archive/v2.0/del        game_key, version (no "useless_")169
//   withdraw          /archive/del             game_key, archive_id            121
//   rename            /archive/v2.0/remark     game_key, version, name         167
//   offer for sale    /archive/v2.0/share      game_key, version, file_size,   120
//                                              file_time, name, desc, price
//   list              /archive/v2.0/saveVerListV2  game_key, is_return_try     166
//
// Launch-record values go through AnsiToUtf8; text arguments are sent as
// their UTF-8; the int as signed decimal. No request sends "pixel".
//
// The list reply: {"status", "msg", "data": [group...]}; a group carries the
// keys of T_ArchiveMainItemData plus "auto_list" and "forever_list", arrays
// of saves; a save the keys of T_ArchiveChildItemData plus "sale_info" (an
// object, null or absent). Numbers are the leading integer of the value's
// text form (true and false give 0); texts are read as UTF-8. A missing or
// null single field is a warning and keeps its default; a wrong shape
// ("data" or a save list missing or no array, an element no object, a
// "sale_info" that is neither object nor null, no JSON) is code 166016.
//
// Threads: every function is pure (no I/O, no shared state) and may run on
// any thread. Failures are returned, never thrown. The parsers write only
// the vector they are given, so a caller parses into a local vector and
// takes it only when the parser returned true.
#pragma once

#include <Poco/JSON/Object.h>

#include <QString>
#include <QVector>

#include <string>

#include "view/gamesetting/gamesettingarchivedata.h"
#include "view/gamesetting/gamesettingrequest.h"

class GameSettingArchiveWire {
public:
    enum Action { ManualSave, ReloadArchive, SetDefault, DeleteArchive, CancelSale, Rename, Sale, SaveVerList };

    // Index of a manual-save reply with status 200 and no "data": a failure
    // of its own, so that no earlier configuration passes for this one.
    enum { kManualSaveNoData = 5, kManualSaveNoConfig = 6 };

    static const GameSettingRequest::Description& description(Action action);

    // The own form fields of each request.
    static GameRequest::Form manualSaveForm(const T_GameCloudParam& record);
    static GameRequest::Form reloadArchiveForm(const T_GameCloudParam& record, const QString& saveTime);
    static GameRequest::Form setDefaultForm(const T_GameCloudParam& record, int isOriginal, const QString& source);
    static GameRequest::Form deleteArchiveForm(const T_GameCloudParam& record, const QString& version);
    static GameRequest::Form cancelSaleForm(const T_GameCloudParam& record, const QString& archiveId);
    static GameRequest::Form renameForm(const T_GameCloudParam& record, const QString& name, const QString& version);
    static GameRequest::Form saleForm(const T_GameCloudParam& record, const QString& version, const QString& fileSize,
                                      const QString& fileTime, const QString& name, const QString& desc,
                                      const QString& price);
    static GameRequest::Form saveVerListForm(const T_GameCloudParam& record);

    // The "data" of a manual-save reply whose envelope was status 200: true
    // with the text form of "save_config" (a JSON text as it stands, another
    // value as JSON) in `config`; false with code 122005 (no "data"), 122006
    // (no "save_config") or 122016 (a "data" that is no object), `config`
    // unchanged.
    static bool readManualSave(const Poco::JSON::Object::Ptr& root, QString& config, int& code, QString& msg,
                               GameRequest::LogLines& log);

    // A whole list reply into `groups` (cleared first on status 200). On
    // false, code and msg as the request procedure gives them (166003,
    // 166004, the server's status and msg, 166016); after 166016 `groups`
    // holds the groups read before the fault.
    static bool parseSaveVerList(const std::string& text, QVector<T_ArchiveGroupData>& groups, int& code, QString& msg,
                                 GameRequest::LogLines& log);

    // Appends one save per element of the array under `key` of `group`.
    // False for a wrong shape (no such array, an element that is no object,
    // a "sale_info" neither object nor null, a value with no text form), the
    // exception line then in `log`; the saves before the fault stay
    // appended.
    static bool parseChildList(const Poco::JSON::Object::Ptr& group, const std::string& key,
                               QVector<T_ArchiveChildItemData>& list, GameRequest::LogLines& log);
};
