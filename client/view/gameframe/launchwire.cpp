/*
 * Turns the JSON text of a game start into the record the start runs with, and derives the page's
 * answer from it. The record is first filled with defaults, then the reader overwrites only the
 * fields whose keys the text holds, so a record that skips the first step keeps whatever it held
 * for absent keys. Nothing is kept between calls.
 */
#include "view/gameframe/launchwire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

namespace {

// Goes through QVariant so that a number and a string read alike: 12 and "12" both give "12". An
// absent key, null, an array or an object gives an empty text.
QString Text(const QJsonObject& object, const char* key) { return object.value(key).toVariant().toString(); }
std::string Std(const QJsonObject& object, const char* key) { return Text(object, key).toUtf8().toStdString(); }

}  // namespace

T_GameCloudParam LaunchWire::defaults(const QString& asUrl, const T_DeviceInfo& device, const QString& userToken,
                                      const QString& deviceId, int launchKind) {
    T_GameCloudParam r;
    r.as_url = asUrl.toUtf8().toStdString();
    r.os = device.os;
    r.sn = device.sn;
    r.model = device.model;
    r.version_code = device.version_code;
    r.version_name = device.version_name;
    r.manufacturer = device.manufacturer;
    r.cpu = device.cpu;
    r.pixel = "1920*1080";
    r.user_token = userToken.toUtf8().toStdString();
    r.room_id = "0";
    r.save_enable = "1";
    r.play_queue_id = "0";
    r.process_id = 0;
    r.game_type = 1;
    r.display_grade = 8;
    r.isAuto = false;
    r.launch_kind = launchKind;
    r.sdk_handle = nullptr;
    r.device_id = deviceId.toUtf8().toStdString();
    r.spare_int1 = 0;
    r.spare_int2 = 1;
    r.spare_int3 = 0;
    r.spare_int4 = 1;
    r.resolution = "1080P";
    return r;
}

// Text counts as true unless it is empty, "0" or "false" in any case, so "FALSE" is false but
// "0.0" is true, while the number 0.0 is false.
bool LaunchWire::truthy(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0.0;
    const QString text = value.toVariant().toString();
    return !text.isEmpty() && text != "0" && text.compare("false", Qt::CaseInsensitive) != 0;
}

LaunchWire::Result LaunchWire::read(const QString& text, int launchKind, T_GameCloudParam& record,
                                    QString& failure) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        failure = QString("%1-%2").arg(QString::fromUtf8("参数错误")).arg(static_cast<int>(error.error));
        return NotJson;
    }
    if (!doc.isObject()) {
        failure.clear();
        return NotObject;
    }
    const QJsonObject o = doc.object();
    // Only presence is checked: a null game_key passes and is stored as an empty text.
    if (!o.contains("game_key")) {
        failure = "game_key";
        return MissingKey;
    }
    record.game_key = Std(o, "game_key");
    // A non-zero kind returns from this branch, so room, save and type keys in the text are
    // ignored. When sc_id is missing, game_key has already been written to the record.
    if (launchKind != 0) {
        if (!o.contains("sc_id")) {
            failure = "sc_id";
            return MissingKey;
        }
        record.sc_id = Std(o, "sc_id");
        if (o.contains("game_platform")) record.game_platform = Std(o, "game_platform");
        return Ok;
    }
    if (o.contains("room_id")) record.room_id = Std(o, "room_id");
    if (o.contains("room_user_id")) record.room_user_id = Std(o, "room_user_id");
    if (o.contains("save_time")) record.save_time = Std(o, "save_time");
    if (o.contains("save_from")) record.save_from = Std(o, "save_from");
    if (o.contains("archive_id")) record.archive_id = Std(o, "archive_id");
    if (o.contains("save_enable")) record.save_enable = Std(o, "save_enable");
    // Text that is no whole number gives 0, which replaces the default 1.
    if (o.contains("type")) record.game_type = Text(o, "type").toInt();
    if (o.contains("play_queue_id")) record.play_queue_id = Std(o, "play_queue_id");
    if (o.contains("isAuto")) record.isAuto = truthy(o.value("isAuto"));
    if (o.contains("game_platform")) record.game_platform = Std(o, "game_platform");
    if (o.contains("gs_level")) record.gs_level = Std(o, "gs_level");
    return Ok;
}

QString LaunchWire::playAnswer(const T_GameCloudParam& record) {
    // Zero and negative types also answer "1"; 4 is the first that answers "0".
    return record.game_type <= 3 ? "1" : "0";
}
