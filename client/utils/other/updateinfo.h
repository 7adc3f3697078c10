// The update offer that the portal view's update check hands to the main
// window (signNotifyUpdate, queued: registered as the meta type "T_UPDATE").
// A plain copyable record; texts are UTF-8 as the reply carried them.
#pragma once

#include <QMetaType>
#include <string>

typedef struct stUpdate {
    bool is_tip = false;
    bool is_force_upgrade = false;
    bool is_hot_upgrade = false;
    int version_code = 0;
    std::string version_name;
    std::string version_url;
    std::string title;
    std::string content;
    std::string md5;
} T_UPDATE;

Q_DECLARE_METATYPE(T_UPDATE)
