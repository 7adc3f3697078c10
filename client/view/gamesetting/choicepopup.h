// The form the tool bar's two choice popups share (picture quality, hang-up
// time): a translucent frame whose background widget holds one row of
// buttons in an exclusive group, each button with its object name,
// text and id; and the member badge they show beside the members-only
// choices. GUI thread only; the widgets belong to the popup.
#pragma once

#include <cstddef>

class QButtonGroup;
class QLabel;
class QWidget;

namespace choicepopup {

struct Choice {
    const char* name;
    const char* text;  // UTF-8
    int id;
};

// Lays the popup out (outer grid "gridLayout_2", the background widget
// named `backgroundName`, its grid "gridLayout" and row "horizontalLayout")
// and returns the group of the choices' buttons, checkable or plain.
QButtonGroup* Build(QWidget* popup, const char* backgroundName, const Choice* choices, size_t count,
                    bool checkable);

// The member badge "labGSHVip" at (x, y) of the popup.
QLabel* MemberBadge(QWidget* popup, int x, int y);

}  // namespace choicepopup
