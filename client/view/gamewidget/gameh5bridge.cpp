/*
 * Forwards the page's shared-data request to the view, which checks the page's address before
 * answering.
 */
#include "view/gamewidget/gameh5bridge.h"

#include "view/gamewidget/gameh5child.h"

GameH5Bridge::GameH5Bridge(GameH5Child* view) : QObject(view), m_pView(view) {}

QString GameH5Bridge::GetShareData() {
    if (!m_pView) return "0";
    return m_pView->GetShareData();
}
