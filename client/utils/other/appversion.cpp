/*
 * Gives the client's version code and name as fixed text.
 */
#include "other/appversion.h"

std::string GetVersionCode() {
    return "1050305";
}

std::string GetVersionName() {
    return "1.5.3";
}
