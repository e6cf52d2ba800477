#include "DriveItemDelegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kSpacing = 1; // between the two lines

} // namespace

QFont DriveItemDelegate::detailsFont(const QFont& font)
{
    QFont smaller = font;
    smaller.setPointSizeF(font.pointSizeF() * 0.8);
    return smaller;
}

void DriveItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString details = index.data(kDetailsRole).toString();
    if (details.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear(); // drawn below, with the second line
    const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget).adjusted(2, 0, -2, 0);
    const QFont small = detailsFont(item.font);
    const int first = item.fontMetrics.height();
    const int second = QFontMetrics(small).height();
    const int top = area.top() + (area.height() - first - kSpacing - second) / 2;
    const bool selected = item.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;

    painter->save();
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(item.font);
    const QRect firstLine(area.left(), top, area.width(), first);
    painter->drawText(firstLine, Qt::AlignLeft | Qt::AlignVCenter, item.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
    painter->setFont(small);
    if (!selected)
        painter->setPen(item.palette.color(group, QPalette::PlaceholderText));
    const QRect secondLine(area.left(), top + first + kSpacing, area.width(), second);
    painter->drawText(secondLine, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(small).elidedText(details, Qt::ElideRight, area.width()));
    painter->restore();
}

QSize DriveItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString details = index.data(kDetailsRole).toString();
    if (details.isEmpty())
        return size;
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QFontMetrics small(detailsFont(item.font));
    size.setHeight(size.height() + kSpacing + small.height());
    size.setWidth(std::max(size.width(), size.width() - item.fontMetrics.horizontalAdvance(item.text)
                                             + small.horizontalAdvance(details)));
    return size;
}
