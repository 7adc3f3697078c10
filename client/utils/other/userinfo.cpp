/*
 * Compares two settings records over all seven integers; a field added to the struct must be added
 * here too.
 */
#include "other/userinfo.h"

bool operator==(const T_UserInfo& a, const T_UserInfo& b) {
    return a.display_grade == b.display_grade && a.handle_up_time == b.handle_up_time &&
           a.show_network_info == b.show_network_info && a.show_picture_info == b.show_picture_info &&
           a.display_scale == b.display_scale && a.handle_shock == b.handle_shock && a.audio == b.audio;
}
