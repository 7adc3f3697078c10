#include "view/gamesetting/dialogtitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace dialogtitle {

QPushButton* Fill(QHBoxLayout* row, QWidget* owner, QLabel* label, const QString& closeName) {
    label->setMinimumWidth(100);
    row->addWidget(label);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* close = new QPushButton(owner);
    close->setObjectName(closeName);
    close->setFixedSize(17, 17);
    row->addWidget(close);
    return close;
}

}  // namespace dialogtitle
