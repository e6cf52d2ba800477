// kivapkg run as its own process in a temporary folder: the fixture kivapkg's test files share. It
// lives in a named namespace so that every file's tests use one fixture class.
#pragma once

#include "GeneratedIODevice.h"
#include "PackageFormat.h"
#include "RawPackage.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace KivapkgTesting {

using KivaTest::Content;

using Outcome = KivaTest::ToolRun;

class KivapkgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& arguments)
    {
        return KivaTest::runTool(QStringLiteral(KIVAPKG_PATH), arguments, dir.path(), {}, 600000);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace KivapkgTesting
