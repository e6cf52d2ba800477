// The description file's text: what a state folder holds is written and read back byte for byte,
// so that folders made by earlier builds keep working.
#include "SimDescription.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform::Sim;

// Every field away from its default on the first drive, every default on the second.
SimDescription everyField()
{
    SimDescription d;
    d.systemVersion = 0x1039;
    d.ejectDelayMs = 250;
    d.driver.installed = false;
    d.driver.installedVersion = "1.1.9";
    d.driver.installerPresent = true;
    d.driver.installerVersion = "1.2.0";
    d.driver.openerFails = true;
    d.driver.openRequests = {"/state/installer/Tavex Component.pkg", "/tmp/caf\xc3\xa9.pkg"};
    SimDrive a;
    a.id = 0;
    a.bsdName = "disk3";
    a.serial = "KIVA\xe9" "1";
    a.usbVendorId = 0x1234;
    a.usbProductId = 0xFFFF;
    a.vendor = std::string("Tavex\0\0\0", 8);
    a.product = "KIVA drive      ";
    a.revision = "2.10";
    a.vendorSpecific = {0, 1, 2, 0xFE, 0xFF, 0};
    a.removable = false;
    a.inquiryLength = 36;
    a.media = false;
    a.blockSize = 4096;
    a.storageBlocks = 4294967295u;
    a.partitions = {{64, 1000, true}, {1064, 20, false}};
    a.vendorBlockSize = 65536;
    a.vendorBlocks = 3;
    a.vendorAccess = true;
    a.cartridge = 2;
    a.secondFlag = true;
    a.stopped = true;
    a.mediumEjected = true;
    a.removalPrevented = true;
    a.pendingSense = std::array<std::uint8_t, 18>{0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0xAB};
    a.present = false;
    a.ejectDueMs = 9007199254740992LL;
    a.faults.ejectRefused = true;
    a.faults.writeErrorAt = 0;
    a.faults.corruptWriteAt = 4294967295u;
    a.faults.vanishAfter = 7;
    a.faults.notReady = true;
    a.faults.rawRefused = true;
    a.faults.inquiryFails = true;
    a.faults.writeRate = 1099511627776ull;
    a.faults.readRate = 30000000;
    a.guid = -9223372036854775807LL - 1;
    d.drives.push_back(a);
    SimDrive b; b.id = 9999; b.bsdName = "disk9999"; b.serial = "";
    d.drives.push_back(b);
    return d;
}

const char* const kEveryField = R"json({
    "driver": {
        "installed": false,
        "installedVersion": "1.1.9",
        "installerPresent": true,
        "installerVersion": "1.2.0",
        "openRequests": [
            "/state/installer/Tavex Component.pkg",
            "/tmp/café.pkg"
        ],
        "openerFails": true
    },
    "drives": [
        {
            "blockSize": 4096,
            "bsdName": "disk3",
            "cartridge": 2,
            "ejectDueMs": 9007199254740992,
            "faults": {
                "corruptWriteAt": 4294967295,
                "ejectRefused": true,
                "inquiryFails": true,
                "notReady": true,
                "rawRefused": true,
                "readRate": 30000000,
                "vanishAfter": 7,
                "writeErrorAt": 0,
                "writeRate": 1099511627776
            },
            "guid": "-9223372036854775808",
            "id": 0,
            "inquiryLength": 36,
            "media": false,
            "mediumEjected": true,
            "partitions": [
                {
                    "blocks": 1000,
                    "first": 64,
                    "mounted": true
                },
                {
                    "blocks": 20,
                    "first": 1064,
                    "mounted": false
                }
            ],
            "pendingSense": "700005000000000a000000002400000000ab",
            "present": false,
            "product": "KIVA drive      ",
            "removable": false,
            "removalPrevented": true,
            "revision": "2.10",
            "secondFlag": true,
            "serial": "KIVAé1",
            "stopped": true,
            "storageBlocks": 4294967295,
            "usbProductId": 65535,
            "usbVendorId": 4660,
            "vendor": "Tavex\u0000\u0000\u0000",
            "vendorAccess": true,
            "vendorBlockSize": 65536,
            "vendorBlocks": 3,
            "vendorSpecific": "000102feff00"
        },
        {
            "blockSize": 512,
            "bsdName": "disk9999",
            "cartridge": 1,
            "ejectDueMs": null,
            "faults": {
                "corruptWriteAt": null,
                "ejectRefused": false,
                "inquiryFails": false,
                "notReady": false,
                "rawRefused": false,
                "readRate": 0,
                "vanishAfter": null,
                "writeErrorAt": null,
                "writeRate": 0
            },
            "guid": null,
            "id": 9999,
            "inquiryLength": 96,
            "media": true,
            "mediumEjected": false,
            "partitions": [
            ],
            "pendingSense": "",
            "present": true,
            "product": "KIVA drive      ",
            "removable": true,
            "removalPrevented": false,
            "revision": "1.00",
            "secondFlag": false,
            "serial": "",
            "stopped": false,
            "storageBlocks": 131072,
            "usbProductId": 19268,
            "usbVendorId": 6699,
            "vendor": "Tavex   ",
            "vendorAccess": false,
            "vendorBlockSize": 512,
            "vendorBlocks": 262144,
            "vendorSpecific": "4b4956410100"
        }
    ],
    "ejectDelayMs": 250,
    "format": "kivasim",
    "systemVersion": 4153,
    "version": 1
}
)json";

TEST(SimDescription, TheFileKeepsItsFormat)
{
    EXPECT_EQ(toJson(everyField()).toStdString(), kEveryField);
}

TEST(SimDescription, TheFileReadsBackToTheSameText)
{
    SimDescription back;
    std::string error;
    ASSERT_TRUE(fromJson(QByteArray(kEveryField), back, error)) << error;
    EXPECT_EQ(toJson(back).toStdString(), kEveryField);
}

} // namespace
