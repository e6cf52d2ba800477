// Draws a drive's item of the device list on two lines: the item's text, and beneath it in smaller
// type what tells the drive apart (serial, capacity, state). Items without that line are drawn as
// usual.
#pragma once

#include <QStyledItemDelegate>

class DriveItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The item data role of the second line (plain text).
    static constexpr int kDetailsRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The smaller font of the second line.
    static QFont detailsFont(const QFont& font);
};
