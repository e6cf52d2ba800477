#include "PackageSearch.h"

#include "QTavexMessageBox.h"
#include "UpdaterPackage.h"

#include "OutsideText.h"

#include <QDir>
#include <QFileInfo>

using TavexScsiLib::printable;

namespace {

// Text of several lines, each line from outside made safe on its own.
QString printableLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = printable(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PackageSearch::PackageSearch()
    : mFolders{UpdaterPackage::installedDataFolder()}
{
}

void PackageSearch::set(const QString& path, const QStringList& folders)
{
    mPath = path;
    mFolders = folders;
}

bool PackageSearch::open(cQPackage& package)
{
    mKeys = PackageTrust::trustedKeys();
    mFile = PackageTrust::open(package, mPath, mKeys, mTrust, mFolders);
    return !mFile.isEmpty();
}

void PackageSearch::tellNoPackage() const
{
    QString subject;
    const UpdateAdvice::Refusal refusal = this->refusal(subject);
    QTavexMessageBox::messageboxWithDetails(
        tr("KIVA updater error..."), tr("The package cannot be loaded."),
        tr("The package seems to be corrupted. Please reinstall the updater."),
        printableLines(mTrust.refused ? mTrust.text : UpdaterPackage::searchReport(candidates())),
        QMessageBox::Critical, QTavexMessageBox::Ok, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton,
        UpdateAdvice::packageParagraph(refusal, printable(subject)));
}

UpdateAdvice::Refusal PackageSearch::refusal(QString& subject) const
{
    if (mTrust.refused) {
        subject = QDir::toNativeSeparators(QFileInfo(mTrust.file).absoluteFilePath());
        return UpdateAdvice::signatureRefusal(mTrust, mKeys);
    }
    if (!mFile.isEmpty()) {
        subject = QDir::toNativeSeparators(QFileInfo(mFile).absoluteFilePath());
        return UpdateAdvice::Refusal::NoVersion;
    }
    return UpdateAdvice::searchRefusal(candidates(), subject);
}

QStringList PackageSearch::candidates() const
{
    return mPath.isEmpty() ? UpdaterPackage::defaultPaths(mFolders) : QStringList{mPath};
}
