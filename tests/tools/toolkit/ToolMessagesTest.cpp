/*
 * Checks that Qt's warnings are stored instead of printed while critical messages reach stderr
 * after the program's name, and that the version line has three numbers.
 */
#include "ToolMessages.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(ToolMessages, QtWarningsAreKeptFromTheUser)
{
    KivaTools::installToolMessageHandler("tooltest");
    ::testing::internal::CaptureStderr();
    qWarning("qUncompress: Input data is corrupted");
    qCritical("a critical message");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The handler is global to the process, so Qt's own is put back for the tests that follow.
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(printed, "tooltest: a critical message\n");
    // The critical message came later but has not replaced the stored warning.
    EXPECT_EQ(KivaTools::lastQtMessage(), "qUncompress: Input data is corrupted");
}

TEST(ToolMessages, VersionLineNamesTheProgram)
{
    EXPECT_TRUE(KivaTools::versionLine("kivapkg").contains(QRegularExpression("^kivapkg \\d+\\.\\d+\\.\\d+$")))
        << KivaTools::versionLine("kivapkg").toStdString();
}

} // namespace
