// The portal's launch requests read into a launch record, without I/O:
// PlayGame, ReconGame and TakeGame each pass one JSON object text; the
// record is first filled with the portal's own values (base URL, device
// fields, user token) and the launch defaults, then with the keys the page
// sent. Thread-safe: no state.
#pragma once

#include <QJsonValue>
#include <QString>

#include "other/gamecloudparam.h"
#include "view/gameframe/deviceinfo.h"

class LaunchWire {
public:
    enum Result {
        Ok = 0,
        NotJson,     // failure: "参数错误-<parser error>"
        NotObject,   // failure: empty
        MissingKey,  // failure: the key's name
    };
    // The record before the page's keys are read.
    static T_GameCloudParam defaults(const QString& asUrl, const T_DeviceInfo& device, const QString& userToken,
                                     const QString& deviceId, int launchKind);
    // Reads the page's text into the record (launch kind 0: PlayGame's keys;
    // 1 and 2: ReconGame's and TakeGame's).
    static Result read(const QString& text, int launchKind, T_GameCloudParam& record, QString& failure);
    // The page's answer to PlayGame for a record read without failure: "1"
    // for game types up to 3 (an unknown one of them, 0 or below, is still
    // routed and gets its tip), else "0".
    static QString playAnswer(const T_GameCloudParam& record);
    // "isAuto": true for a JSON true, a non-zero number, or a text other than
    // "", "0" and "false" (any case).
    static bool truthy(const QJsonValue& value);
};
