#include "DriveList.h"

#include "DriveItemDelegate.h"

#include "OutsideText.h"

#include <QComboBox>
#include <QTextDocument>
#include <QVariant>

using TavexScsiLib::printable;
using TavexScsiLib::spDriveInfo;

namespace {

// Item data roles beside the delegate's: the name alerts give a drive (its item text, serial and
// capacity), and its state ("updated").
constexpr int kIdentityRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;

// Between the parts of a drive's second line.
const QString kJoin = QStringLiteral(" · ");

} // namespace

DriveList::DriveList(QComboBox* list)
    : mList(list),
      mIcon(QStringLiteral(":/images/Resources/USBHD.png"))
{
}

void DriveList::add(const KivaDeviceList::Item& item, const QString& state)
{
    mList->addItem(mIcon, printable(item.text), QVariant::fromValue(item.drive));
    const int index = mList->count() - 1;
    const QString details = printable(item.details());
    const QString identity = printable(item.label());
    mList->setItemData(index, identity, kIdentityRole);
    mList->setItemData(index, state, kStateRole);
    mList->setItemData(index, state.isEmpty() ? details : details + kJoin + state, DriveItemDelegate::kDetailsRole);
    mList->setItemData(index, state.isEmpty() ? identity : tr("%1, %2").arg(identity, state), Qt::AccessibleTextRole);
    const QString tip = printable(item.identity());
    mList->setItemData(
        index, Qt::convertFromPlainText(state.isEmpty() ? tip : tip + QLatin1Char('\n') + state, Qt::WhiteSpaceNormal),
        Qt::ToolTipRole);
}

spDriveInfo DriveList::drive(int index) const
{
    return mList->itemData(index).value<spDriveInfo>();
}

int DriveList::indexOf(const std::string& uniqueId) const
{
    for (int i = 0; i < mList->count(); ++i) {
        const spDriveInfo listed = drive(i);
        if (listed && listed->uniqueId == uniqueId)
            return i;
    }
    return -1;
}

QString DriveList::identity(int index) const
{
    return mList->itemData(index, kIdentityRole).toString();
}

QString DriveList::nameOf(const QString& uniqueId) const
{
    QString name = tr("serial %1 (not attached)").arg(uniqueId);
    for (int i = 0; i < mList->count(); ++i) {
        const spDriveInfo listed = drive(i);
        if (listed && QString::fromStdString(listed->uniqueId) == uniqueId)
            name = identity(i);
    }
    return name;
}

QString DriveList::accessibleName(int index) const
{
    return mList->itemData(index, Qt::AccessibleTextRole).toString();
}

QString DriveList::details(int index) const
{
    QString details = mList->itemData(index, DriveItemDelegate::kDetailsRole).toString();
    const QString state = mList->itemData(index, kStateRole).toString();
    if (!state.isEmpty())
        details.chop(kJoin.size() + state.size());
    return details;
}

QString DriveList::label(int index) const
{
    const QString details = this->details(index);
    const QString state = mList->itemData(index, kStateRole).toString();
    // On two lines: the serial and capacity, then the state.
    return state.isEmpty() ? details : details + QLatin1Char('\n') + state;
}
