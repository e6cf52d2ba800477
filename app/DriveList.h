// The window's list of drives, one item per drive: the item's text, the second line beneath it
// (serial, capacity, state), the name alerts and assistive technology give the drive, its tooltip,
// and the label under the list for the current item. Everything a drive says about itself is shown
// as plain text with its control characters replaced.
#pragma once

#include "DriveInfo.h"
#include "KivaDeviceList.h"

#include <QCoreApplication>
#include <QIcon>
#include <QString>

#include <string>

class QComboBox;

class DriveList
{
    Q_DECLARE_TR_FUNCTIONS(cKIVAUpdater)

public:
    // The combo box the list fills and reads; it stays the window's.
    explicit DriveList(QComboBox* list = nullptr);

    // Adds a drive the listing found, with what the list says of it beside its identity
    // ("updated", ...; empty for nothing).
    void add(const KivaDeviceList::Item& item, const QString& state);

    // The drive of the item at index; empty for an item that names none.
    TavexScsiLib::spDriveInfo drive(int index) const;
    // The first item whose drive has this unique id; -1 when none has.
    int indexOf(const std::string& uniqueId) const;
    // "[0] - KIVA drive, serial 0123, 64.0 MiB": how alerts name the drive of the item at index.
    QString identity(int index) const;
    // The drive with this serial (or other unique id) as the list names it, the last such item's
    // identity; "serial 0123 (not attached)" when none is listed.
    QString nameOf(const QString& uniqueId) const;
    // The identity and the state, as assistive technology reads the item.
    QString accessibleName(int index) const;
    // "serial 0123, 64.0 MiB": the second line without the state; empty for an item without one.
    QString details(int index) const;
    // The label under the list: the details, then the state on a line of its own.
    QString label(int index) const;

private:
    QComboBox* mList;
    QIcon mIcon;
};
