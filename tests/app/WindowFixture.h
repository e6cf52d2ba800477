// The window built from its form on simulated drives, with a scripted alert presenter: the fixture
// the window's test files share. It lives in a named namespace so that every file's tests use one
// fixture class.
#pragma once

#include "cKIVAUpdater.h"

#include "UpdateJournal.h"
#include "UpdaterTestData.h"
#include "cKIVAThread.h"
#include "DriveListWatcher.h"

#include "FaultCases.h"
#include "ScriptedAlertPresenter.h"
#include "SigningKey.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"

#include "DriveItemDelegate.h"
#include "KivaDeviceList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace WindowTesting {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;
using KivaTest::SimulatorFixture;
namespace Protocol = KivaPlatform::Protocol;

inline const QString kDriveText = QStringLiteral("[0] - KIVA drive      ");
inline const QString kFirstDrive = QStringLiteral("[0] - KIVA drive, serial KIVA100001, 64.0 MiB");

// What a label or a tooltip shows of a text: the toolkit takes text that looks like markup for
// rich text.
inline QString shown(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KivaTest::application();
        ASSERT_TRUE(mDir.isValid());
        ASSERT_TRUE(mData.isValid());
        mPreviousDir = QDir::currentPath();
        QDir::setCurrent(mDir.path());
    }

    void TearDown() override
    {
        mWindow.reset();
        mSim.reset();
        QDir::setCurrent(mPreviousDir);
    }

    void drives(int count, const SimDriveSetup& setup = SimulatorFixture::smallPartition(),
                const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
    }

    void package(const UpdaterTest::Package& package, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        ASSERT_TRUE(package.write(mDir.filePath(name)));
    }

    // Builds the window and runs its setup as the program does, with mData as the data folder
    // installed with the program and the package given by mPackageArgument, if any.
    bool open()
    {
        mWindow = std::make_unique<cKIVAUpdater>();
        mWindow->SetPackageSearch(mPackageArgument, {mData.path()});
        return mWindow->setup();
    }

    template <typename T>
    T* widget(const char* name)
    {
        T* found = mWindow->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox* list() { return widget<QComboBox>("kivaListCB"); }
    QPushButton* updateButton() { return widget<QPushButton>("updateBtn"); }
    QPushButton* quitButton() { return widget<QPushButton>("quitBtn"); }
    QProgressBar* bar() { return widget<QProgressBar>("statusPB"); }
    QLabel* status() { return widget<QLabel>("versionLBL"); }
    QLabel* driveLabel() { return widget<QLabel>("driveLBL"); }
    cKIVAThread* worker() { return mWindow->findChild<cKIVAThread*>(); }

    bool waitForIdle() { return QTest::qWaitFor([this] { return worker() == nullptr; }, 30000); }


    QByteArray vendor(int drive, std::uint64_t block, std::uint32_t count)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, block, count, data, error)) << error;
        return data;
    }

    QTemporaryDir mDir;
    QTemporaryDir mData;
    QString mPackageArgument;
    QString mPreviousDir;
    ScriptedAlertPresenter mAlerts;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    std::unique_ptr<cKIVAUpdater> mWindow;
};

inline void expectAlert(const AlertRequest& alert, const QString& caption, const QString& text, const QString& informative,
                        AlertKind kind, std::array<std::optional<QString>, 3> buttons, int defaultButton, int cancelButton)
{
    EXPECT_EQ(alert.caption, caption);
    EXPECT_EQ(alert.text, text);
    EXPECT_EQ(alert.informativeText, informative);
    EXPECT_EQ(alert.kind, kind) << alert.text.toStdString();
    EXPECT_EQ(alert.buttons, buttons) << alert.text.toStdString();
    EXPECT_EQ(alert.defaultButton, defaultButton) << alert.text.toStdString();
    EXPECT_EQ(alert.cancelButton, cancelButton) << alert.text.toStdString();
}

inline const std::array<std::optional<QString>, 3> kOkOnly{QString("OK"), std::nullopt, std::nullopt};

} // namespace WindowTesting
