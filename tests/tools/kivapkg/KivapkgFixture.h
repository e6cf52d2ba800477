// What the kivapkg tests share: a run of the program in a folder of the test's own, and what it
// printed and returned. KIVAPKG_PATH, the program, comes from the test target.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace KivapkgTesting {

struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

class KivapkgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(KIVAPKG_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(600000)) << arguments.join(' ').toStdString();
        Outcome result;
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace KivapkgTesting
