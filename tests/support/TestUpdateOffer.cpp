/*
 * Fills the offer with fixed values, leaving `version_url` as `T_UPDATE` constructs it.
 */
#include "TestUpdateOffer.h"

namespace testsupport {

T_UPDATE TestUpdateOffer() {
    T_UPDATE offer;
    offer.is_tip = true;
    offer.version_code = 999;
    offer.version_name = "9.9.9";
    offer.title = "新版本";
    // One string; `\n` separates the three notes.
    offer.content = "1. 修复了已知问题\n2. 优化了游戏画面的流畅度\n3. 新增云存档的重命名";
    offer.md5 = "0123456789abcdef0123456789abcdef";
    return offer;
}

}  // namespace testsupport
